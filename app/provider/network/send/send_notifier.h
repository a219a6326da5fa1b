#pragma once
// Owns every outgoing transfer of this device. startSession announces files to one target with
// a prepare-upload request, turns the answer into a session status (PIN needed, declined,
// busy, too many attempts, error, nothing to upload, accepted), uploads the accepted files
// through the upload workers and reports the final status to the chat and to the caller.
// Everything runs on the core loop; only the bytes travel on the upload workers.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/send/cross_file.h"
#include "app/model/send/send_session_state.h"
#include "app/provider/network/http_client/http_provider.h"
#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/send/send_delegate.h"
#include "app/provider/network/send/session_tokens.h"
#include "app/provider/network/send/upload_workers.h"
#include "app/provider/ui/ui_port.h"
#include "platform/async/cancel_token.h"
#include "platform/json/json_object.h"
#include "platform/json/linked_map.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

// Called with the session id, its status and its error message (none without one).
using TerminalStatusCallback = std::function<asio::awaitable<void>(
    std::string sessionId, common::SessionStatus status, std::optional<std::string> error)>;

struct StartSessionOptions {
  // The group context's JSON map, sent as the request's group context.
  std::optional<platform::json::JsonObject> groupContext{};
  // File ids by position; files past its end get fresh ids.
  std::optional<std::vector<std::string>> fixedFileIds{};
  bool registerChatMessages = true;
  std::function<void(const std::string& sessionId)> onSessionStarted{};
  TerminalStatusCallback onTerminalStatus{};
};

// What the notifier runs on; all must outlive it.
struct SendServices {
  asio::any_io_executor executor;
  UiPort* ui = nullptr;
  ProgressNotifier* progress = nullptr;
  UploadWorkers* uploads = nullptr;
  // Read at each request: the pair follows the settings, a request keeps the client it began on.
  std::function<HttpClientCollection()> httpClients{};
  // NullSendDelegate when none is given.
  std::shared_ptr<SendDelegate> delegate{};
};

class SendNotifier : public platform::state::Notifier<SendSessions> {
 public:
  explicit SendNotifier(SendServices services);
  ~SendNotifier() override;

  // The local session id, once the request phase ended in a final status or, for an accepted
  // request, once every file was sent. Build options in a variable before co_awaiting.
  asio::awaitable<std::string> startSession(SharedCrossFiles files, common::Device target,
                                            StartSessionOptions options = {});
  asio::awaitable<std::string> startSession(std::vector<CrossFile> files, common::Device target,
                                            StartSessionOptions options = {});

  void cancelSession(const std::string& sessionId);
  void cancelSessionByReceiver(const std::string& sessionId);
  // The cancel route: the session sent to callerIp whose receiver named it remoteSessionId
  // and that still sends is cancelled by its receiver; false when there is none.
  bool cancelByReceiverRequest(const std::string& remoteSessionId, const std::string& callerIp);
  void closeSession(const std::string& sessionId);
  // The upload token of an accepted file of the session; null for a declined one.
  std::optional<std::string_view> tokenOf(const std::string& sessionId,
                                          const std::string& fileId) const;

  // Sends (or, with retry, re-sends) one file through the upload worker of that index. False
  // when the session is gone or not sending, and after a retry that completed the session.
  asio::awaitable<bool> sendFile(SendingFile file, bool retry, int isolateIndex,
                                 std::string sessionId);

 private:
  asio::awaitable<void> sendLoop(std::string sessionId);
  void finish(const std::string& sessionId);
  void syncChatSessionStatus(const std::string& sessionId, common::SessionStatus status);
  std::optional<std::string> currentErrorMessage(const std::string& sessionId) const;
  void cancelRunningRequests(const SendSessionState& session);
  void update(const std::string& sessionId,
              const std::function<std::optional<SendSessionState>(const SendSessionState&)>& fn);
  const SendSessionState* find(const std::string& sessionId) const;
  // Where the file stands in its session's records, which is where its token is kept.
  std::optional<std::size_t> filePosition(const std::string& sessionId,
                                          const std::string& fileId) const;
  // Ends the request phase with this status (and error message) and reports it.
  void endRequest(const std::string& sessionId, common::SessionStatus status,
                  std::optional<std::string> errorMessage = std::nullopt);

  SendServices _services;
  std::map<std::string, TerminalStatusCallback> _terminalStatusCallbacks;
  // The upload tokens of the accepted files, by session: kept beside the state, as writing
  // them into the files' records would copy every record of a session at once.
  std::map<std::string, SessionTokens> _tokens;
  std::set<std::string> _chatSessionIds;
  // The open prepare-upload request of each session still waiting for its answer.
  std::map<std::string, platform::CancelSource> _pendingRequests;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Wired by start-up, which owns the upload workers, the HTTP clients and the screen's port.
inline const platform::state::NotifierProvider<SendNotifier> sendProvider{
    platform::state::NotInitialized{"sendProvider not initialized"}};

}  // namespace zt::app
