/*
 * Receives files that a peer offers over WebRTC, from the signaling message to the saved file. The
 * offer handler takes a slot, builds one service per offer and lets it accept the connection,
 * follow the status stream, show a page and fetch the file list. The user's answer then comes back
 * through accept or decline, and the first one wins. These coroutines share one state value: each
 * copies it, changes the copy and sets it with no co_await in between, so one does not overwrite
 * another's change. The end of the status stream drops the controller and the slot.
 */
#include "app/provider/network/webrtc/webrtc_receive_service.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "app/provider/network/receive/file_saver.h"
#include "app/provider/network/send/pin_prompt.h"
#include "app/provider/settings/settings_provider.h"
#include "app/provider/signaling/signaling_service.h"
#include "app/provider/ui/ui_port_provider.h"
#include "common/model/dto/file_type.h"
#include "common/util/logger.h"
#include "platform/json/timestamp.h"
#include "platform/state/container.h"
#include "platform/state/state_cell.h"

namespace zt::app {

namespace {

const common::Logger kLog("Zentrove.WebRTCReceive");

// Lets two optional handles be compared by number: both absent is equal, one absent is not.
template <typename T>
std::optional<std::uint64_t> handleNumber(const std::optional<T>& handle) {
  if (!handle) return std::nullopt;
  return handle->handle().number();
}

// A write may take only part of a block, so the loop goes on from where it stopped: if 60 of 100
// bytes are taken, the next call offers the 40 from offset 60. A signal that interrupts the call
// is no failure and the write is tried again.
void writeAll(int fd, const std::vector<std::uint8_t>& block) {
  std::size_t done = 0;
  while (done < block.size()) {
    const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    done += static_cast<std::size_t>(n);
  }
}

// Refusals are logged at the first one and then at each power of ten: a flood of offers must
// not turn into a flood of log lines.
bool isLoggedCount(std::size_t count) {
  while (count % 10 == 0) count /= 10;
  // 100 shrinks to 10 and then 1, so it is logged; 120 stops at 12 and is not. The count must be
  // at least 1, because zero would never leave the loop.
  return count == 1;
}

}  // namespace

// Under the mutex, running equals the sum of the perPeer counts, and a peer without a running
// offer has no entry.
struct IncomingOfferSlots::Counts {
  mutable std::mutex mutex;
  std::size_t running = 0;
  std::map<std::string, std::size_t> perPeer;
  std::size_t refused = 0;
};

IncomingOfferSlots::IncomingOfferSlots() : _counts(std::make_shared<Counts>()) {}

// Returns null when either the total or the peer's own limit is reached. Otherwise the offer
// counts as running until the last copy of the returned slot is gone.
IncomingOfferSlots::Slot IncomingOfferSlots::take(const std::string& peer) {
  std::lock_guard lock(_counts->mutex);
  std::size_t& ofPeer = _counts->perPeer[peer];
  if (_counts->running >= kMaxIncomingOffers || ofPeer >= kMaxIncomingOffersPerPeer) {
    // The lookup above created an entry for an unknown peer. Removing it keeps refused offers from
    // filling the map with zero counts.
    if (ofPeer == 0) _counts->perPeer.erase(peer);
    ++_counts->refused;
    return nullptr;
  }
  ++_counts->running;
  ++ofPeer;
  // Gives the slot back when the last holder lets it go.
  struct Held {
    Held(std::weak_ptr<Counts> c, std::string p) : counts(std::move(c)), peer(std::move(p)) {}
    // A copy would give the same slot back twice.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    std::weak_ptr<Counts> counts;
    std::string peer;
    ~Held() {
      // A slot may outlive the IncomingOfferSlots it came from; then there is no count left to
      // correct.
      const auto held = counts.lock();
      if (!held) return;
      // Declared after `held`, so the mutex is unlocked before the counts it belongs to can be
      // destroyed.
      std::lock_guard lock(held->mutex);
      --held->running;
      if (--held->perPeer[peer] == 0) held->perPeer.erase(peer);
    }
  };
  return std::make_shared<Held>(_counts, peer);
}

std::size_t IncomingOfferSlots::running() const {
  std::lock_guard lock(_counts->mutex);
  return _counts->running;
}

std::size_t IncomingOfferSlots::refused() const {
  std::lock_guard lock(_counts->mutex);
  return _counts->refused;
}

// Connection and controller are compared by handle number, everything else by value.
bool WebRTCReceiveState::operator==(const WebRTCReceiveState& other) const {
  return connection.handle().number() == other.connection.handle().number() &&
         offer == other.offer && status == other.status &&
         handleNumber(controller) == handleNumber(other.controller) &&
         sessionState == other.sessionState && files == other.files && answered == other.answered &&
         savedPaths == other.savedPaths;
}

common::SessionStatus toSessionStatus(const std::optional<core::RTCStatus>& status) {
  using K = core::RTCStatus::Kind;
  // No status has arrived yet, which the user sees as waiting, just like the connection and PIN
  // steps below.
  if (!status) return common::SessionStatus::waiting;
  switch (status->kind) {
    case K::SdpExchanged:
    case K::Connected:
    case K::PinRequired:
      return common::SessionStatus::waiting;
    case K::TooManyAttempts:
      return common::SessionStatus::tooManyAttempts;
    case K::Declined:
      return common::SessionStatus::declined;
    case K::Sending:
      return common::SessionStatus::sending;
    case K::Finished:
      return common::SessionStatus::finished;
    case K::Error:
      return common::SessionStatus::finishedWithErrors;
  }
  // Reached only if kind holds a value outside the enumerators.
  return common::SessionStatus::waiting;
}

std::optional<common::FileMetadata> toFileMetadata(const core::RTCFileMetadata& metadata) {
  common::FileMetadata out;
  if (metadata.modified) out.lastModified = platform::json::parseIso8601(*metadata.modified);
  if (metadata.accessed) out.lastAccessed = platform::json::parseIso8601(*metadata.accessed);
  return out;
}

common::FileDto toFileDto(const core::RTCFileDto& file) {
  common::FileDto out;
  out.id = file.id;
  out.fileName = file.fileName;
  out.size = static_cast<std::int64_t>(file.size);
  out.fileType = common::decodeFromMime(file.fileType);
  out.preview = file.preview;
  if (file.metadata) out.metadata = toFileMetadata(*file.metadata);
  return out;
}

// The connection and the offer are copied into the first state, while the rest of the setup moves
// into fields. The api is kept by reference and must outlive the service.
WebRTCReceiveService::WebRTCReceiveService(Setup setup, NativeCoreApi& api, PagePusher pushPage)
    : Notifier(WebRTCReceiveState{
          setup.connection, setup.offer, std::nullopt, std::nullopt, std::nullopt, {}, false, {}}),
      _signalingServer(std::move(setup.signalingServer)),
      _stunServers(std::move(setup.stunServers)),
      _privateKey(std::move(setup.privateKey)),
      _configuredDestination(std::move(setup.destination)),
      _api(api),
      _pushPage(std::move(pushPage)),
      _ui(std::move(setup.ui)),
      _slot(std::move(setup.slot)) {}

// The service must already be owned by a shared_ptr, as the coroutines started here call
// shared_from_this.
asio::awaitable<void> WebRTCReceiveService::acceptOffer() {
  const WebRTCReceiveState start = state();
  auto accepting = _api.webrtcTlSignalingConnectionAcceptOffer(start.connection, _stunServers,
                                                               start.offer, _privateKey);
  RtcReceiveController controller = co_await std::move(accepting);
  const auto executor = co_await asio::this_coro::executor;
  // acceptLater and declineLater start their work on this executor and do nothing until it is set.
  _home = executor;
  // The subscription keeps the service alive until the status stream ends.
  auto following = followStatus(_api.webrtcRtcReceiveControllerListenStatus(controller));
  asio::co_spawn(executor, std::move(following), asio::detached);
  WebRTCReceiveState next = state();
  // From here on accept, decline and fetchFiles can work; without a controller in the state they
  // return at once.
  next.controller = controller;
  setState(std::move(next));

  auto self = shared_from_this();
  // Shown at once: a PIN the sender demands is asked on it, and a failure before the file list
  // ends it with its error instead of leaving nothing on screen.
  if (_pushPage) _pushPage(self);
  // The service is passed as a parameter, which the coroutine frame keeps. A capture would live in
  // the lambda object, which is gone before the coroutine ends. The catch is needed for the log,
  // since a detached coroutine discards its exception.
  auto fetching = [](std::shared_ptr<WebRTCReceiveService> service) -> asio::awaitable<void> {
    try {
      co_await service->fetchFiles();
    } catch (const std::exception& e) {
      kLog.warning("Offer " + service->state().offer.sessionId + " not listed: " + e.what());
    }
  };
  asio::co_spawn(executor, fetching(self), asio::detached);
}

asio::awaitable<void> WebRTCReceiveService::followStatus(
    platform::AsyncStream<core::RTCStatus> statuses) {
  auto self = shared_from_this();
  const auto executor = co_await asio::this_coro::executor;
  try {
    while (auto status = co_await statuses.next()) {
      WebRTCReceiveState next = state();
      next.status = *status;
      setState(std::move(next));
      // Answered in a coroutine of its own, so further statuses are still read while the user
      // types the PIN.
      if (status->kind == core::RTCStatus::Kind::PinRequired && state().controller) {
        auto answering = answerPinDemand(*state().controller);
        asio::co_spawn(executor, std::move(answering), asio::detached);
      }
    }
  } catch (const std::exception& e) {
    // A broken stream is handled like one that ended: the clean-up below runs in both cases.
    kLog.warning("Status of offer " + state().offer.sessionId + " ended: " + e.what());
  }
  // Nothing more can happen in this transfer: let its controller, its peer connection and its
  // session slot go.
  WebRTCReceiveState next = state();
  // The last status stays in the state for the page, but accept and decline become no-ops. An
  // accept already under way goes on with its own copy of the controller.
  next.controller.reset();
  setState(std::move(next));
  // Released here and not with the service, because an open page may hold the service long after
  // the transfer is over.
  _slot.reset();
}

// Runs once per PIN demand. It asks the user and sends the PIN, or declines the offer when no PIN
// comes back.
asio::awaitable<void> WebRTCReceiveService::answerPinDemand(RtcReceiveController controller) {
  auto self = shared_from_this();
  try {
    if (state().answered) co_return;
    std::optional<std::string> pin;
    // Without a UI, or after kMaxPinPrompts prompts, pin stays empty and the offer is declined
    // below.
    if (_ui && _pinPrompts < kMaxPinPrompts) {
      // Read before the counter goes up, so the first prompt shows no error and each later one
      // reports the previous PIN as invalid.
      const PinPrompt prompt{.invalidPinShown = _pinPrompts > 0, .generatePin = false};
      ++_pinPrompts;
      auto asking = askPinAsync(*_ui, prompt);
      pin = co_await std::move(asking);
    }
    // The offer may have been answered while the prompt was open, so this is checked again. In
    // that case the PIN is not sent and decline returns without doing anything.
    if (!pin || state().answered) {
      // Dismissed, or the tries are used up: the offer is declined, which also drops the demand.
      co_await decline();
      co_return;
    }
    auto sending = _api.webrtcRtcReceiveControllerSendPin(controller, *pin);
    co_await std::move(sending);
  } catch (const std::exception& e) {
    kLog.warning("PIN of offer " + state().offer.sessionId + " not given: " + e.what());
  }
}

asio::awaitable<void> WebRTCReceiveService::fetchFiles() {
  // A copy, because the state may lose its controller while the list is awaited.
  const std::optional<RtcReceiveController> controller = state().controller;
  if (!controller) co_return;
  auto listing = _api.webrtcRtcReceiveControllerListenFiles(*controller);
  std::vector<core::RTCFileDto> files = co_await std::move(listing);
  // Read after the await, so that a status that arrived in the meantime is not overwritten with an
  // older one.
  WebRTCReceiveState next = state();
  next.files = std::move(files);
  setState(std::move(next));
}

std::string WebRTCReceiveService::destination() const {
  return receiveDestination(_configuredDestination);
}

// Builds what the page shows from one state, without changing the service.
ReceiveOffer WebRTCReceiveService::receiveOfferOf(const WebRTCReceiveState& s) const {
  ReceiveOffer offer;
  offer.sessionId = s.offer.sessionId;
  offer.status = toSessionStatus(s.status);
  offer.sender = clientInfoToDevice(s.offer.peer, _signalingServer);
  for (const core::RTCFileDto& file : s.files) offer.files.push_back(toFileDto(file));
  // A single file whose type starts with "text/" is shown as a message, with its preview as the
  // text. Two text files, or one of type "image/png", remain plain files.
  if (s.files.size() == 1 && s.files[0].fileType.rfind("text/", 0) == 0) {
    offer.message = s.files[0].preview;
    offer.isLink = offer.message && isWebLink(*offer.message);
  }
  // The error is passed on only if the transfer failed before the user answered; after that the
  // status alone tells of the failure.
  if (s.status && s.status->kind == core::RTCStatus::Kind::Error && !s.answered) {
    offer.error = s.status->error;
  }
  return offer;
}

// The callback gets the ReceiveOffer that receiveOfferOf makes of a state, not the state with its
// handles.
platform::state::Subscription WebRTCReceiveService::watchOffer(
    platform::CallbackTarget target, std::function<void(const ReceiveOffer&)> callback) {
  using Watcher = platform::state::detail::SelectWatcher<WebRTCReceiveState, ReceiveOffer>;
  auto self = shared_from_this();
  // The watcher keeps the service, so the page's content outlives the status subscription.
  auto watcher = std::make_shared<Watcher>(
      [self](const std::shared_ptr<const WebRTCReceiveState>& s) {
        return self->receiveOfferOf(*s);
      },
      std::move(callback), std::move(target));
  return platform::state::detail::NotifierAccess::cell(*this)->subscribe(watcher);
}

// Lets code that is not a coroutine accept the offer. It returns before the work is done, and a
// failure is only logged.
void WebRTCReceiveService::acceptLater(FileNames files, std::string destination) {
  if (!_home) return;
  auto self = shared_from_this();
  auto run = [](std::shared_ptr<WebRTCReceiveService> service, FileNames names,
                std::string folder) -> asio::awaitable<void> {
    try {
      co_await service->accept(std::move(names), std::move(folder));
    } catch (const std::exception& e) {
      kLog.warning("Offer " + service->state().offer.sessionId + " not received: " + e.what());
    }
  };
  asio::co_spawn(*_home, run(self, std::move(files), std::move(destination)), asio::detached);
}

void WebRTCReceiveService::declineLater() {
  if (!_home) return;
  auto self = shared_from_this();
  auto run = [](std::shared_ptr<WebRTCReceiveService> service) -> asio::awaitable<void> {
    try {
      co_await service->decline();
    } catch (const std::exception& e) {
      kLog.warning("Offer " + service->state().offer.sessionId + " not declined: " + e.what());
    }
  };
  asio::co_spawn(*_home, run(self), asio::detached);
}

// Does nothing once the offer is answered or has no controller, so it may be called repeatedly.
asio::awaitable<void> WebRTCReceiveService::decline() {
  const WebRTCReceiveState current = state();
  if (current.answered || !current.controller) co_return;
  WebRTCReceiveState next = current;
  next.answered = true;
  // Marked as answered before the await, so that a second answer given while the call is pending
  // finds the offer closed.
  setState(std::move(next));
  auto declining = _api.webrtcRtcReceiveControllerDecline(*current.controller);
  co_await std::move(declining);
}

// `files` maps the ids of the chosen files to the names to save them under. The file list must
// have been fetched before, as incoming files are matched against the list in the state at this
// moment.
asio::awaitable<void> WebRTCReceiveService::accept(FileNames files, std::string destination) {
  const WebRTCReceiveState current = state();
  if (current.answered || !current.controller) co_return;
  auto self = shared_from_this();
  // Held here: the status stream may end (and drop the state's copy) before the last result.
  const RtcReceiveController controller = *current.controller;
  WebRTCReceiveState next = current;
  next.answered = true;
  setState(std::move(next));

  // Opened before the selection goes out, so that someone is already listening when the sender
  // starts on the first file.
  auto receivers = _api.webrtcRtcReceiveControllerListenReceiving(controller);
  std::vector<std::string> ids;
  for (const auto& [id, name] : files) ids.push_back(id);
  auto selecting = _api.webrtcRtcReceiveControllerSendSelection(controller, ids);
  co_await std::move(selecting);
  // Shared by all files of this offer, so the path helper can remember the folders it has dealt
  // with.
  std::set<std::string> createdFolders;
  // Files are taken one after another: each is saved and its result reported before the next
  // receiver is asked for.
  while (auto receiver = co_await receivers.next()) {
    auto identifying = _api.webrtcRtcFileReceiverGetFileId(*receiver);
    const std::string id = co_await std::move(identifying);
    // Stays in place unless the id was both offered and chosen. With a and b offered and only a
    // chosen, a receiver for b is answered with this error and nothing is written.
    core::RTCSendFileResponse result{id, false, std::string("File was not offered")};
    const auto chosen = files.find(id);
    for (const core::RTCFileDto& file : current.files) {
      if (file.id != id || chosen == files.end()) continue;
      auto saving = saveOne(*receiver, file, chosen->second, destination, createdFolders);
      result = co_await std::move(saving);
    }
    // Sent for failed files too, so the sender learns the outcome of each one.
    auto reporting = _api.webrtcRtcReceiveControllerSendFileStatus(controller, result);
    co_await std::move(reporting);
  }
}

// Saves one file and returns the outcome. Errors in claiming, reading or writing end up in the
// result instead of being thrown, so the caller can go on with the next file.
asio::awaitable<core::RTCSendFileResponse> WebRTCReceiveService::saveOne(
    const RtcFileReceiver& receiver, const core::RTCFileDto& file, const std::string& chosenName,
    const std::string& destination, std::set<std::string>& createdFolders) {
  core::RTCSendFileResponse result{file.id, false, std::nullopt};
  // One legal name without separators: neither the offered nor a typed name can name a folder.
  const std::string name = legalizeWindowsName(chosenName.empty() ? file.fileName : chosenName);
  // Optional, so that the claim can be made inside the try block and still be used after it.
  std::optional<ClaimedFile> claimed;
  try {
    claimed.emplace(digestFilePathAndPrepareDirectory(createdFolders, name, destination));
  } catch (const std::exception& e) {
    result.error = e.what();
    co_return result;
  }
  auto blocks = _api.webrtcRtcFileReceiverReceive(receiver);
  std::uint64_t written = 0;
  try {
    while (auto block = co_await blocks.next()) {
      writeAll(claimed->fd(), *block);
      written += block->size();
    }
    // A stream that ends early looks like a normal end, so the length decides: 600 bytes of a
    // 1000-byte file are an error, and so is any surplus.
    if (written != file.size) {
      throw std::runtime_error("Received " + std::to_string(written) + " of " +
                               std::to_string(file.size) + " bytes");
    }
    // Comes after the length check, so a file of the wrong size is removed and not committed.
    claimed->commit();
  } catch (const std::exception& e) {
    result.error = e.what();
    // A failed removal is ignored, so that the sender is told the error that came first.
    try {
      claimed->remove();
    } catch (const std::exception&) {
    }
    kLog.warning("File " + file.id + " of offer " + state().offer.sessionId +
                 " not saved: " + *result.error);
    co_return result;
  }
  // Taken anew after the blocks were awaited, so the path is added to the current state and not to
  // an old one.
  WebRTCReceiveState next = state();
  next.savedPaths.push_back(claimed->path());
  setState(std::move(next));
  result.success = true;
  co_return result;
}

// Shows nothing and only logs the offer. acceptOffer calls the pusher before it fetches the list,
// so the count logged then is 0.
WebRTCReceiveService::PagePusher loggingPagePusher(platform::state::Ref&) {
  return [](std::shared_ptr<WebRTCReceiveService> service) {
    kLog.info("Offer " + service->state().offer.sessionId + " of " +
              std::to_string(service->state().files.size()) + " files has no page to show it");
  };
}

SignalingOfferHandler receiveOfferHandler(platform::state::Ref& ref) {
  // Kept as a plain pointer, so the container must outlive the handler.
  platform::state::Container* container = &ref;
  return [container](std::string signalingServer, std::vector<std::string> stunServers,
                     TlSignalingConnection connection, std::string privateKey,
                     core::WsServerSdpMessage offer) -> asio::awaitable<void> {
    // Refused before anything is made: the sender gets no answer, as from a busy device.
    const std::shared_ptr<IncomingOfferSlots> slots = container->read(incomingOfferSlotsProvider);
    // Peers without a signaling id all get the empty text, and so share one per-peer limit on each
    // server.
    const std::string peer =
        clientInfoToDevice(offer.peer, signalingServer).signalingId.value_or("");
    // The server is part of the key, so the same id on two servers counts as two peers.
    IncomingOfferSlots::Slot slot = slots->take(signalingServer + " " + peer);
    if (!slot) {
      // take has just counted this refusal, so the number is at least 1, as isLoggedCount needs.
      if (isLoggedCount(slots->refused())) {
        kLog.warning("Refused offer " + offer.sessionId + " of " + signalingServer + ": " +
                     std::to_string(slots->running()) + " running (" +
                     std::to_string(slots->refused()) + " refused so far)");
      }
      co_return;
    }
    NativeCoreApi& api = *container->read(signalingCoreApiProvider);
    WebRTCReceiveService::PagePusher push = container->read(webRtcReceivePageProvider);
    // signalingServer and offer are moved from here on; the peer key and the log line above must
    // read them first.
    WebRTCReceiveService::Setup setup{std::move(signalingServer),
                                      std::move(stunServers),
                                      std::move(connection),
                                      std::move(privateKey),
                                      std::move(offer),
                                      container->read(settingsProvider).destination,
                                      container->read(uiPortProvider),
                                      std::move(slot)};
    auto service = std::make_shared<WebRTCReceiveService>(std::move(setup), api, std::move(push));
    // If this throws before any coroutine holds the service, the service is destroyed and its slot
    // is given back with it.
    co_await service->acceptOffer();
  };
}

}  // namespace zt::app
