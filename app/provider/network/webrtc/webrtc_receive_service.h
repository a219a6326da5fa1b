#pragma once
// WebRTCReceiveService takes one offer of files that came through a signaling server: it accepts
// it with the key of the connection the offer came on, follows the transfer's status, fetches the
// offered files and then hands itself to the receive page, which starts in the receive settings'
// folder. The page's accept saves the selected files, under the names the user gave them, into
// the destination through the receiving side's safe naming (a hostile name stays inside), its
// decline declines. The end of the status stream lets the controller, and with it the peer
// connection, go. Core loop only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core_api/native_core_api.h"
#include "app/core_api/native_handles.h"
#include "app/model/server/receive_offer.h"
#include "app/model/server/receive_session_state.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/session_status.h"
#include "core/src/webrtc/signaling_records.h"
#include "core/src/webrtc/webrtc_records.h"
#include "platform/async/callback_target.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"
#include "platform/state/subscription.h"

namespace zt::app {

namespace asio = boost::asio;

struct WebRTCReceiveState {
  TlSignalingConnection connection;
  core::WsServerSdpMessage offer;
  std::optional<core::RTCStatus> status;
  std::optional<RtcReceiveController> controller;
  // No HTTP receive session backs a transfer over a data channel: always none.
  std::optional<ReceiveSessionState> sessionState;
  // The offered files once fetched, as the native core gave them.
  std::vector<core::RTCFileDto> files;
  bool answered = false;  // accepted or declined
  // Final paths of the files saved whole.
  std::vector<std::string> savedPaths;

  // Handles compare by number.
  bool operator==(const WebRTCReceiveState& other) const;
};

common::SessionStatus toSessionStatus(const std::optional<core::RTCStatus>& status);
common::FileDto toFileDto(const core::RTCFileDto& file);
std::optional<common::FileMetadata> toFileMetadata(const core::RTCFileMetadata& metadata);

class WebRTCReceiveService : public platform::state::Notifier<WebRTCReceiveState>,
                             public std::enable_shared_from_this<WebRTCReceiveService> {
 public:
  struct Setup {
    std::string signalingServer;
    std::vector<std::string> stunServers;
    TlSignalingConnection connection;
    std::string privateKey;  // the connection's own Ed25519 key (PKCS#8 PEM)
    core::WsServerSdpMessage offer;
    std::optional<std::string> destination;  // the receive settings' folder, when set
  };
  // File id -> the name to save it under, for the files the user selected.
  using FileNames = std::map<std::string, std::string>;
  // Called once the files are listed, with the service the page reads and answers.
  using PagePusher = std::function<void(std::shared_ptr<WebRTCReceiveService>)>;

  WebRTCReceiveService(Setup setup, NativeCoreApi& api, PagePusher pushPage);

  // Accepts the offer and subscribes to the status; then fetches the files without waiting. A
  // failure of the accept is thrown.
  asio::awaitable<void> acceptOffer();
  // Fetches the offered files and pushes the page.
  asio::awaitable<void> fetchFiles();

  // What the receive page shows now, and for any snapshot of the state.
  ReceiveOffer receiveOffer() const { return receiveOfferOf(state()); }
  // The folder the page offers first, picked as for receiving over the LAN.
  std::string destination() const;
  ReceiveOffer receiveOfferOf(const WebRTCReceiveState& state) const;
  // From any thread: every new page content, posted to `target`, until the subscription goes.
  platform::state::Subscription watchOffer(platform::CallbackTarget target,
                                           std::function<void(const ReceiveOffer&)> callback);
  // From any thread: the page's answers, run on the core loop.
  void acceptLater(FileNames files, std::string destination);
  void declineLater();

  // The page's answers; only the first of them counts. Accept saves the files of `files` into
  // `destination` as they come and reports each one's result to the sender; an empty name keeps
  // the offered one.
  asio::awaitable<void> accept(FileNames files, std::string destination);
  asio::awaitable<void> decline();

 private:
  asio::awaitable<void> followStatus(platform::AsyncStream<core::RTCStatus> statuses);
  asio::awaitable<core::RTCSendFileResponse> saveOne(const RtcFileReceiver& receiver,
                                                     const core::RTCFileDto& file,
                                                     const std::string& chosenName,
                                                     const std::string& destination,
                                                     std::set<std::string>& createdFolders);

  std::string _signalingServer;
  std::vector<std::string> _stunServers;
  std::string _privateKey;
  std::optional<std::string> _configuredDestination;
  NativeCoreApi& _api;
  PagePusher _pushPage;
  std::optional<asio::any_io_executor> _home;  // the core loop, once the offer was accepted
};

// Where a listed offer's page goes; the program's screens replace it (the default logs).
WebRTCReceiveService::PagePusher loggingPagePusher(platform::state::Ref& ref);
inline const platform::state::Provider<WebRTCReceiveService::PagePusher> webRtcReceivePageProvider{
    loggingPagePusher};

}  // namespace zt::app
