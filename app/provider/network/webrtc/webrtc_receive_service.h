#pragma once
// WebRTCReceiveService takes one offer of files that came through a signaling server: it accepts
// it with the key of the connection the offer came on, hands itself to the receive page at once
// (which starts in the receive settings' folder and lists the files once they are fetched),
// follows the transfer's status and asks for the PIN a sender demands, three times at most. A
// failure before the files ends the page with its error. The page's accept saves the selected
// files, under the names the user gave them, into the destination through the receiving side's
// safe naming (a hostile name stays inside), its decline declines. The end of the status stream
// lets the controller, and with it the peer connection and the offer's session slot, go.
// Core loop only.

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
#include "app/provider/ui/ui_port.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/session_status.h"
#include "core/model/signaling_records.h"
#include "core/model/webrtc_records.h"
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

// The sessions of incoming offers that may run at once, in all and per offering peer: each
// holds a pipeline, so an offer past a cap is refused before one exists.
inline constexpr std::size_t kMaxIncomingOffers = 4;
inline constexpr std::size_t kMaxIncomingOffersPerPeer = 1;
// PINs asked of the user for one offer before it is declined.
inline constexpr int kMaxPinPrompts = 3;

// Counts the running sessions of incoming offers. Thread-safe.
class IncomingOfferSlots {
 public:
  using Slot = std::shared_ptr<void>;
  IncomingOfferSlots();
  // A slot for one more session of `peer`, held until the session ends; none past a cap.
  Slot take(const std::string& peer);
  std::size_t running() const;
  std::size_t refused() const;

 private:
  struct Counts;
  std::shared_ptr<Counts> _counts;
};

inline const platform::state::Provider<std::shared_ptr<IncomingOfferSlots>>
    incomingOfferSlotsProvider{[](platform::state::Ref&) -> std::shared_ptr<IncomingOfferSlots> {
      return std::make_shared<IncomingOfferSlots>();
    }};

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
    std::shared_ptr<UiPort> ui;              // asks for the sender's PIN; none: declined
    IncomingOfferSlots::Slot slot;           // held while the session runs
  };
  // File id -> the name to save it under, for the files the user selected.
  using FileNames = std::map<std::string, std::string>;
  // Called once the files are listed, with the service the page reads and answers.
  using PagePusher = std::function<void(std::shared_ptr<WebRTCReceiveService>)>;

  WebRTCReceiveService(Setup setup, NativeCoreApi& api, PagePusher pushPage);

  // Accepts the offer and subscribes to the status; then fetches the files without waiting. A
  // failure of the accept is thrown.
  asio::awaitable<void> acceptOffer();
  // Fetches the offered files into the state.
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
  asio::awaitable<void> answerPinDemand(RtcReceiveController controller);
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
  std::shared_ptr<UiPort> _ui;
  IncomingOfferSlots::Slot _slot;
  int _pinPrompts = 0;
  std::optional<asio::any_io_executor> _home;  // the core loop, once the offer was accepted
};

// Where a listed offer's page goes; the program's screens replace it (the default logs).
WebRTCReceiveService::PagePusher loggingPagePusher(platform::state::Ref& ref);
inline const platform::state::Provider<WebRTCReceiveService::PagePusher> webRtcReceivePageProvider{
    loggingPagePusher};

}  // namespace zt::app
