#pragma once
// The LAN API on the server: self-description, registration, the single-instance hand-over and
// the incoming transfers (offer, upload, cancel). It keeps no state of its own beyond the
// activity clock of running sessions, the end time of ended ones and the ids of those their
// senders cancelled: sessions live in the server state, read and replaced through ServerUtils.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zt::platform {
class BlockingPool;
}

#include "app/model/server/receive_session_state.h"
#include "app/provider/network/receive/progress_notifier.h"
#include "app/provider/network/server/server_delegate.h"
#include "app/provider/network/server/server_utils.h"
#include "app/provider/network/server/simple_server.h"

namespace zt::app {

// The values one server start binds into its routes.
struct ReceiveRouteValues {
  std::string alias{};
  std::string fingerprint{};
  bool https = false;
  int port = 0;
  std::string showToken{};
  std::optional<std::string> deviceModel{};
  common::DeviceType deviceType = common::DeviceType::desktop;
  std::optional<std::string> destination{};  // the settings' destination when set
};

struct ReceiveOptions {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // A sender that uploads nothing for this long after the offer was answered has vanished: its
  // session ends.
  std::chrono::milliseconds sessionIdleTimeout{std::chrono::minutes(5)};
  // An ended session that is still in the table stays this long, and a session cancelled by
  // its sender is remembered this long, so that late uploads of it are still told its state.
  std::chrono::milliseconds endedSessionGrace{std::chrono::seconds(10)};
  std::chrono::milliseconds idleCheckInterval{std::chrono::seconds(5)};
  // A request's head, and a body read whole (an offer), must be in within this.
  std::chrono::milliseconds requestDeadline{std::chrono::seconds(60)};
  Clock clock{[] { return std::chrono::steady_clock::now(); }};
  // Where received files are written (the program's blocking pool); none: a pool of the
  // controller's own.
  std::shared_ptr<platform::BlockingPool> writers{};
};

class ReceiveController {
 public:
  ReceiveController(asio::any_io_executor executor, ServerUtils utils, ServerDelegate& delegate,
                    ProgressNotifier& progress, ReceiveOptions options = {});
  ~ReceiveController();

  void installRoutes(const ReceiveRouteValues& values, SimpleServerRouteBuilder& routes);
  // Ends the idle watch; the server is going away.
  void stop();

  void cancelSession(const std::optional<std::string>& sessionId);
  void closeSession(const std::optional<std::string>& sessionId);
  void acceptFileRequest(const std::string& sessionId, ReceiveResponseChannel::Selection names);
  void declineFileRequest(const std::string& sessionId);

 private:
  using Request = http::HttpRequest;
  using Response = http::HttpResponse;

  asio::awaitable<void> infoHandler(Request&, Response&, ReceiveRouteValues values);
  asio::awaitable<void> registerHandler(Request&, Response&, ReceiveRouteValues values);
  asio::awaitable<void> prepareUploadHandler(Request&, Response&, ReceiveRouteValues values);
  asio::awaitable<void> uploadHandler(Request&, Response&);
  asio::awaitable<void> cancelHandler(Request&, Response&);
  asio::awaitable<void> showHandler(Request&, Response&, ReceiveRouteValues values);

  platform::json::Json selfDescription(const ReceiveRouteValues& values) const;
  // Files of the waiting and sending sessions offered from address.
  std::size_t filesHeldFor(const std::string& address) const;
  // The session in the current state; valid until the state next changes.
  const ReceiveSessionState* liveSession(const std::string& id) const;
  std::optional<ReceiveSessionState> sessionById(const std::optional<std::string>& id,
                                                 bool fallbackToActive = true) const;
  void upsertSession(const ReceiveSessionState& session, bool makeActive);
  // Changes the session in place in a copy of the state; other sessions stay as they are.
  void updateSession(const std::string& id, const std::function<void(ReceiveSessionState&)>& change,
                     bool makeActive = false);
  void cancelBySender(const std::string& id);
  asio::awaitable<void> registerInChat(const ReceiveSessionState& session);
  // Logs a failed write instead of passing it on.
  asio::awaitable<void> addToHistory(ReceivedHistoryEntry entry);
  IncomingFileMessage messageFor(const ReceiveSessionState& session) const;

  void touch(const std::string& sessionId);
  // The session ended but stays in the table: it goes after the grace period.
  void markEnded(const std::string& sessionId);
  void startIdleWatch();
  asio::awaitable<void> idleWatch(std::uint64_t generation);
  void expireIdleSessions();
  void dropEndedSessions();

  asio::any_io_executor _executor;
  // Received files are written here, off the server's loop.
  std::shared_ptr<platform::BlockingPool> _writers;
  ServerUtils _utils;
  ServerDelegate& _delegate;
  ProgressNotifier& _progress;
  ReceiveOptions _options;
  std::map<std::string, std::chrono::steady_clock::time_point> _lastActivity;
  std::map<std::string, std::chrono::steady_clock::time_point> _endedAt;
  // Sessions their senders cancelled, no longer in the table, oldest first.
  static constexpr std::size_t kMaxCancelledRemembered = 4096;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> _cancelled;
  std::deque<std::string> _cancelledOrder;
  // Per session, where the end-of-upload check goes on: every file before firstOpen (in offer
  // order) is finished, failed or skipped, and failedBefore tells whether one failed. Without it
  // each upload read the files from the first, so a session's checks grew with its square.
  struct DoneScan {
    std::optional<std::string> firstOpen{};
    bool failedBefore = false;
  };
  std::map<std::string, DoneScan> _doneScans;
  std::uint64_t _watchGeneration = 0;
  bool _watching = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

std::string statusText(common::SessionStatus status);
// The one folder that every name lies in ("a/x", "a/y" -> "a"), when there is one.
std::optional<std::string> folderRootName(const std::vector<std::string>& names);
// The same for the names of the accepted files.
std::optional<std::string> folderRootName(const ReceivingFiles& files);

}  // namespace zt::app
