/*
 * Runs a one-to-one call from ringing to its end. An outgoing call is probed, invited and left
 * ringing until receiveCallAnswer opens the media and sends the offer; an incoming one rings until
 * acceptIncomingCall opens the media and then answers, after which the caller's offer is taken.
 * One active session holds the visible state, and _mediaSessions keeps the peer, its negotiation
 * and early candidates by session id. Steps that deliver a message suspend, so they copy the
 * session before the wait and look it up again by id afterwards, which keeps a late result out of
 * another call.
 */
#include "app/provider/call/call_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/model/call/call_dtos.h"
#include "app/model/chat/chat_message.h"
#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_audio.h"
#include "app/provider/call/call_clock.h"
#include "app/provider/call/call_delivery.h"
#include "app/provider/call/call_texts.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/notification/notification_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "common/util/log_text.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/crypto/uuid.h"
#include "platform/json/mapper.h"
#include "platform/media/audio_io.h"
#include "platform/media/media_negotiation.h"

namespace zt::app {

namespace {

using common::ApiRoute;

// This text and kNoPort go into the session's errorMessage as they stand, without translation.
constexpr std::string_view kOffline = "Target device is offline.";
constexpr std::string_view kNoPort = "Target device has no valid LAN port.";
// Sent as the reason of a hang-up; on the other side receiveRemoteHangup stores it as the
// session's error message.
constexpr std::string_view kHangupByUser = "Hangup by local user.";
// Serves both sides: the callee stores it when its own ring time runs out, and the caller sends it
// as the reason of the hang-up that follows an unanswered invite.
constexpr std::string_view kUnanswered = "unanswered";
constexpr std::string_view kMissingEndpoint = "Missing remote endpoint for call acceptance.";

// Thrown here as a plain runtime_error, so the user sees errorText's general wording and not this
// text.
constexpr std::string_view kNoMedia = "Media session not initialized.";
// How long a new offer waits for the answer to the one before.
constexpr std::string_view kNoOfferEndpoint = "Missing remote endpoint for media offer.";
constexpr std::string_view kNoAnswerEndpoint = "Missing remote endpoint for media answer.";

// A failure whose text is already the user's (a delivery's).
class CallUserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

const common::Logger& callLogger() {
  static const common::Logger logger("Zentrove.CallService");
  return logger;
}

// The common part of ending a call that was set up: the final status, the end time and both share
// flags off, so that a finished session does not still show a share. Callers add an error message
// where there is one.
CallSessionChange ended(CallStatus status, std::int64_t at) {
  return CallSessionChange{.status = status,
                           .endedAt = at,
                           .localScreenSharing = false,
                           .remoteScreenSharing = false,
                           .clearScreenShareErrorMessage = true};
}

}  // namespace

namespace {

// Fills the caller's slot on first use and returns the same client afterwards, so the security
// context is read once, at that moment.
CallDelivery& deliveryOf(platform::state::Container& container,
                         std::unique_ptr<CallDelivery>& delivery) {
  if (!delivery) {
    delivery = std::make_unique<CallDelivery>(
        container.home().executor(), container.read(persistenceProvider).get().securityContext());
  }
  return *delivery;
}

// The call client on the core loop; made at the first message, when the identity is known.
class ProgramCallMessenger final : public CallMessenger {
 public:
  explicit ProgramCallMessenger(platform::state::Container& container) : _container(container) {}

  // Rebuilds the peer as a device from the session's fields, so the message starts from the
  // endpoint stored in the session that was passed in. The parameters are values because the
  // coroutine may still need them after the caller's own objects have changed.
  asio::awaitable<void> deliver(CallSessionState to, ApiRoute route,
                                platform::json::Json body) override {
    CallDelivery& delivery = deliveryOf(_container, _delivery);
    common::Device target;
    target.ip = to.peerIp;
    target.version = to.peerVersion;
    target.port = to.remotePort;
    target.https = to.remoteHttps;
    target.fingerprint = to.peerFingerprint;
    target.alias = to.peerAlias;
    // Carried out of the catch block as a pointer, because the functions that word the failure
    // work on an exception_ptr.
    std::exception_ptr failure;
    try {
      auto posting = delivery.postCallRoute(std::move(body), route, std::move(target));
      co_await std::move(posting);
    } catch (...) {
      failure = std::current_exception();
    }
    // The service shows the user's text of a failure.
    if (failure) {
      const Translations& table = LocaleSettings::instance().current();
      // An invite has its own wording, since a time-out there reads as a busy peer. What leaves
      // here is a runtime_error whose what() is ready to be shown; deliverMessage and
      // startOutgoingCall rely on that.
      throw std::runtime_error(route == ApiRoute::callInvite
                                   ? callInviteErrorMessage(failure, table)
                                   : callErrorMessage(failure, table));
    }
  }

  // Errors pass through unworded here, unlike in deliver; the service replaces a probe's error
  // with a general text.
  asio::awaitable<common::Device> resolve(common::Device target) override {
    auto resolving = deliveryOf(_container, _delivery).resolveCallEndpoint(std::move(target));
    co_return co_await std::move(resolving);
  }

 private:
  platform::state::Container& _container;
  std::unique_ptr<CallDelivery> _delivery;
};

// This device, the current language, the chat and the notification service.
class ProgramCallHost final : public CallHost {
 public:
  explicit ProgramCallHost(platform::state::Container& container) : _container(container) {}

  common::Device originDevice() override { return _container.read(deviceFullInfoProvider); }
  const Translations& translations() override { return LocaleSettings::instance().current(); }

  // Handed to the chat without waiting, so ending a call does not depend on the message being
  // written.
  void addSummary(CallSummary s) override {
    AddSystemMessageAction add(std::move(s.alias), std::move(s.fingerprint), std::move(s.ip),
                               std::move(s.text), s.outgoing, s.incrementUnread);
    _container.dispatchDetached(chatProvider, std::move(add));
  }

  void notifyIncomingCall(const CallSessionState& session) override {
    std::shared_ptr<NotificationService> notifications = _container.read(notificationProvider);
    IncomingCallNotice notice{.sessionId = session.sessionId,
                              .peerAlias = session.peerAlias,
                              .peerFingerprint = session.peerFingerprint,
                              .peerIp = session.peerIp};
    // The lambda owns copies of the notice and of the service pointer, because the coroutine can
    // run on after this function has returned and the session has been replaced. detached discards
    // its outcome, so a notification that fails does not disturb the call.
    asio::co_spawn(
        _container.home().executor(),
        [notifications, notice]() -> asio::awaitable<void> {
          co_await notifications->notifyIncomingCall(notice);
        },
        asio::detached);
  }

  void cancelCallNotification(const std::string& sessionId) override {
    std::shared_ptr<NotificationService> notifications = _container.read(notificationProvider);
    // sessionId is copied into the lambda, since the reference may lead into a session that is
    // replaced before the coroutine runs.
    asio::co_spawn(
        _container.home().executor(),
        [notifications, sessionId]() -> asio::awaitable<void> {
          co_await notifications->cancelCallNotification(sessionId);
        },
        asio::detached);
  }

 private:
  platform::state::Container& _container;
};

// webrtcbin media with the desktop's microphone and speakers.
class ProgramCallMedia final : public CallMedia {
 public:
  explicit ProgramCallMedia(asio::any_io_executor executor) : _executor(std::move(executor)) {}

  asio::awaitable<std::shared_ptr<platform::media::MediaPeer>> openPeer(
      platform::media::MediaPeerEvents events) override {
    platform::media::MediaPeerOptions options;
    options.loopbackIce = callLoopbackIce();
    auto opening =
        platform::media::createMediaPeer(_executor, callAudio(), std::move(events), options);
    co_return co_await std::move(opening);
  }

 private:
  asio::any_io_executor _executor;
};

}  // namespace

// Assembles the parts for the running program. The service treats messenger, media, screenCapture
// and activity as optional and tests them for null; clock and host are used without a test and
// have to be set.
CallServiceParts programCallServiceParts(platform::state::Ref& ref) {
  platform::state::Container& container = ref;
  return CallServiceParts{.clock = std::make_shared<LoopCallClock>(container.home().executor()),
                          .host = std::make_shared<ProgramCallHost>(container),
                          .messenger = std::make_shared<ProgramCallMessenger>(container),
                          .media = std::make_shared<ProgramCallMedia>(container.home().executor()),
                          .screenCapture = std::make_shared<ProviderScreenCapture>(
                              std::make_shared<const platform::capture::CaptureProvider>(
                                  platform::capture::CaptureProvider::optionsFromEnvironment()),
                              ProviderScreenCapture::Numbers::oneToOne),
                          .activity = ref.read(callActivityProvider)};
}

// _screenShare is given this service and one of its parts, so _parts has to be declared, and
// thereby initialised, before it.
CallService::CallService(CallServiceParts parts)
    : _parts(std::move(parts)), _screenShare(*this, _parts.screenCapture) {}

// The peers' event handlers hold this, so peers still open are closed before the members go.
CallService::~CallService() {
  for (auto& [id, media] : _mediaSessions) media.peer->close();
}

// Preparation counts as busy because no new session is installed while the endpoint is probed and
// the invite is under way. A session that is no longer in progress does not count, even if it is
// still held.
bool CallService::isBusy() const {
  const auto& active = state().activeSession;
  return (active && active->isInProgress()) || _preparingStart;
}

bool CallService::inGroupCall() const {
  return _parts.activity && _parts.activity->inGroupCall();
}

// Keeps the group-call side informed. Whatever changes the active session or _preparingStart has
// to call this afterwards; install, setPreparingStart and clearCallSession do.
void CallService::publishBusy() {
  if (_parts.activity) _parts.activity->setOneToOneBusy(isBusy());
}

void CallService::setPreparingStart(bool preparing) {
  _preparingStart = preparing;
  publishBusy();
}

// A CallUserError carries text meant for the user. Another exception is internal, so its text is
// replaced by the translated general message.
std::string CallService::errorText(const std::exception& e) const {
  if (dynamic_cast<const CallUserError*>(&e) != nullptr) return e.what();
  return std::string(_parts.host->translations().chatCall.shortMessages.callFailed());
}

// Marks a failed delivery as CallUserError, which errorText passes on unchanged. Without a
// messenger it throws a plain runtime_error, which the user sees as the general text.
asio::awaitable<void> CallService::deliverMessage(CallSessionState to, ApiRoute route,
                                                  platform::json::Json body) {
  if (!_parts.messenger) throw std::runtime_error("No delivery");
  std::optional<std::string> failure;
  try {
    auto delivering = _parts.messenger->deliver(std::move(to), route, std::move(body));
    co_await std::move(delivering);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // The delivery's text is already the user's.
  if (failure) throw CallUserError(*failure);
}

// Replaces the whole call state, so a pointer or reference into the former session must not be
// used afterwards. Passing active->copyWith(...) is fine, because the new value is complete before
// the old one goes.
void CallService::install(CallSessionState session) {
  setState(CallState{.activeSession = std::move(session)});
  publishBusy();
}

// The guard for late events: a timer, a peer's message or a resumed coroutine uses it to find out
// whether its call is still the active one. The pointer holds until the next install or
// suspension.
const CallSessionState* CallService::activeWithId(const std::string& sessionId) const {
  const auto& active = state().activeSession;
  return active && active->sessionId == sessionId ? &*active : nullptr;
}

// For messages whose loss must not hold up this side: a hang-up, a refusal, a single candidate.
// Without a messenger or a peer address nothing is sent, and delivery errors are dropped.
asio::awaitable<void> CallService::deliverQuietly(CallSessionState to, ApiRoute route,
                                                  platform::json::Json body) {
  if (!_parts.messenger || !to.peerIp || to.peerIp->empty()) co_return;
  try {
    auto delivering = _parts.messenger->deliver(std::move(to), route, std::move(body));
    co_await std::move(delivering);
  } catch (const std::exception&) {
  }
}

asio::awaitable<common::Device> CallService::resolve(common::Device target) {
  // Without a messenger there is nothing to probe with, so the target comes back unchanged.
  if (!_parts.messenger) co_return target;
  auto resolving = _parts.messenger->resolve(std::move(target));
  co_return co_await std::move(resolving);
}

void CallService::cancelNotification(const std::string& sessionId) {
  _parts.host->cancelCallNotification(sessionId);
}

// The session is built up front but installed only with a result, ringing or failed; until then
// _preparingStart marks the service as busy. Failures of the probe and of the delivery become a
// failed session and do not leave the coroutine as exceptions.
asio::awaitable<void> CallService::startOutgoingCall(common::Device target) {
  // A group call excludes a one-to-one call.
  if (isBusy() || inGroupCall()) co_return;
  const std::int64_t now = _parts.clock->now();
  CallSessionState session{.sessionId = platform::crypto::generateUuidV4(),
                           .isOutgoing = true,
                           .mediaType = CallMediaType::audio,
                           .status = CallStatus::outgoingRinging,
                           .peerAlias = target.alias,
                           .peerFingerprint = target.fingerprint,
                           .peerIp = target.ip,
                           .remotePort = target.port,
                           .remoteHttps = target.https,
                           .peerVersion = target.version,
                           .startedAt = now};
  // The address is tested first: without one the text is kOffline whatever the port, and with an
  // address but port 0 it is kNoPort.
  if (!target.ip || target.ip->empty() || target.port <= 0) {
    const std::string_view text = !target.ip || target.ip->empty() ? kOffline : kNoPort;
    install(session.copyWith(
        {.status = CallStatus::failed, .endedAt = now, .errorMessage = std::string(text)}));
    co_return;
  }
  // Set before the first suspension, so that a second start or an invite arriving during the probe
  // finds the service busy. The exits below clear it again; left set, it would block later calls.
  setPreparingStart(true);
  bool reachable = true;
  try {
    auto resolving = resolve(target);
    const common::Device found = co_await std::move(resolving);
    // The invite and the later messages of this call start from the port and scheme that answered
    // the probe.
    session.remotePort = found.port;
    session.remoteHttps = found.https;
  } catch (const std::exception&) {
    reachable = false;
  }
  if (!reachable) {
    setPreparingStart(false);
    // The probe's own error is not shown.
    install(session.copyWith(
        {.status = CallStatus::failed,
         .endedAt = _parts.clock->now(),
         .errorMessage =
             std::string(_parts.host->translations().chatCall.shortMessages.callStartFailed())}));
    co_return;
  }
  const common::Device origin = _parts.host->originDevice();
  // A device that is not serving has no port to offer and sends -1. Unless the callee already
  // knows the caller, its invite route finds -1 outside 1 to 65535 and uses the default port
  // instead.
  const bool serving = origin.port > 0;
  CallInviteDto invite{.sessionId = session.sessionId,
                       .mediaType = "audio",
                       .callerAlias = origin.alias,
                       .callerFingerprint = origin.fingerprint,
                       .callerVersion = origin.version,
                       .callerPort = serving ? origin.port : -1,
                       .callerHttps = serving ? origin.https : true};
  std::optional<std::string> failure;
  if (!_parts.messenger) {
    // Nothing can carry the invitation: ringing would wait for an answer that cannot come.
    failure = std::string(_parts.host->translations().chatCall.shortMessages.callStartFailed());
  } else {
    try {
      // Sent through the messenger directly and not through deliverMessage, because the failure
      // text is first tested for a busy peer and then swapped for the translated busy wording.
      auto delivering = _parts.messenger->deliver(session, ApiRoute::callInvite, platform::json::toJson(invite));
      co_await std::move(delivering);
    } catch (const std::exception& e) {
      failure = isBusyMessage(e.what()) ? std::string(_parts.host->translations().sendPage.busy())
                                        : std::string(e.what());
    }
  }
  setPreparingStart(false);
  if (failure) {
    install(session.copyWith(
        {.status = CallStatus::failed, .endedAt = _parts.clock->now(), .errorMessage = *failure}));
    co_return;
  }
  // Armed before install, because that call moves the session away together with its id. Nothing
  // suspends in between, so the session is in place when the timer fires.
  scheduleOutgoingRingTimeout(session.sessionId);
  install(std::move(session));
}

// Checks once more and returns silently, since the invite route has already answered 409 to a
// caller who found this device busy. A held session that is no longer in progress is simply
// replaced.
void CallService::receiveIncomingCall(IncomingCall call) {
  const auto& active = state().activeSession;
  if ((active && active->isInProgress()) || inGroupCall()) return;
  // Copied because call.sessionId is moved into the new session, while the timer below still needs
  // the id.
  const std::string id = call.sessionId;
  install(CallSessionState{.sessionId = std::move(call.sessionId),
                           .isOutgoing = false,
                           .mediaType = call.mediaType,
                           .status = CallStatus::incomingRinging,
                           .peerAlias = std::move(call.callerAlias),
                           .peerFingerprint = std::move(call.callerFingerprint),
                           .peerIp = std::move(call.ip),
                           .remotePort = call.port,
                           .remoteHttps = call.https,
                           .peerVersion = std::move(call.callerVersion),
                           .startedAt = _parts.clock->now()});
  _parts.host->notifyIncomingCall(*state().activeSession);
  // Assigning the timer also drops one left from an earlier call. The callback carries the id, so
  // expireIncomingCall can tell whether its own call is still the one ringing.
  _incomingRingTimer =
      _parts.clock->startTimer(_parts.limits.incomingRing, [this, id] { expireIncomingCall(id); });
}

// Resolves the caller's endpoint, opens the media and sends the acceptance, in that order. The
// session stays in incomingRinging until all of it has worked, so a hang-up by the caller can land
// in the middle and is looked for afterwards.
asio::awaitable<void> CallService::acceptIncomingCall() {
  const auto& active = state().activeSession;
  if (!active || active->isOutgoing || active->status != CallStatus::incomingRinging) co_return;
  const CallSessionState session = *active;
  // Stopped before the first wait: the status remains incomingRinging until the end, so a timer
  // running out meanwhile would end a call that is being accepted.
  _incomingRingTimer.reset();
  std::optional<std::string> failure;
  CallSessionState resolved = session;
  // Without an address or a messenger the acceptance cannot be sent, so this fails before media
  // are opened.
  if (!session.peerIp || session.peerIp->empty() || !_parts.messenger) {
    failure = std::string(kMissingEndpoint);
  } else {
    try {
      common::Device target;
      target.ip = session.peerIp;
      target.port = session.remotePort;
      target.https = session.remoteHttps;
      target.fingerprint = session.peerFingerprint;
      target.alias = session.peerAlias;
      target.version = session.peerVersion;
      auto resolving = resolve(std::move(target));
      const common::Device found = co_await std::move(resolving);
      // Kept in the copy for now; the resolved endpoint reaches the active session together with
      // the connected state below.
      resolved.remotePort = found.port;
      resolved.remoteHttps = found.https;
      // The media are ready before the caller hears of the acceptance and sends its offer.
      co_await ensureMediaSession(resolved);
      CallAnswerDto answer{.sessionId = session.sessionId, .accepted = true};
      // deliverMessage and not deliverQuietly: a caller that does not hear of the acceptance would
      // go on ringing, so a failure here has to fail the call.
      co_await deliverMessage(resolved, ApiRoute::callAnswer, platform::json::toJson(answer));
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
  }
  // Done ahead of the returns below, so the notification goes whatever the outcome.
  cancelNotification(session.sessionId);
  // A hang-up that landed meanwhile stays in force.
  const CallSessionState* now = activeWithId(session.sessionId);
  // The media opened above are of no use now. Closing them does nothing if the hang-up has already
  // done so.
  if (now == nullptr || now->isFinished()) {
    closeMediaSession(session.sessionId);
    co_return;
  }
  if (failure) {
    closeMediaSession(session.sessionId);
    CallSessionChange change = ended(CallStatus::failed, _parts.clock->now());
    change.errorMessage = std::move(failure);
    install(now->copyWith(change));
    co_return;
  }
  // Built on now and not on the copy from the start, so a mute set during the waits is kept.
  // connectedAt also marks the call as one that leaves a summary in the chat.
  install(now->copyWith({.status = CallStatus::connected,
                         .remotePort = resolved.remotePort,
                         .remoteHttps = resolved.remoteHttps,
                         .connectedAt = _parts.clock->now()}));
}

// Ends the call here even if the caller cannot be reached. The ring timer goes first, since the
// status stays incomingRinging while the refusal is delivered.
asio::awaitable<void> CallService::declineIncomingCall() {
  const auto& active = state().activeSession;
  if (!active || active->isOutgoing || active->status != CallStatus::incomingRinging) co_return;
  const CallSessionState session = *active;
  _incomingRingTimer.reset();
  CallAnswerDto answer{.sessionId = session.sessionId, .accepted = false, .reason = "declined"};
  co_await deliverQuietly(session, ApiRoute::callAnswer, platform::json::toJson(answer));
  cancelNotification(session.sessionId);
  const CallSessionState* now = activeWithId(session.sessionId);
  if (now == nullptr || now->isFinished()) co_return;
  install(now->copyWith(ended(CallStatus::declined, _parts.clock->now())));
}

// Runs from the ring timer and sends the caller nothing; this side just removes the notification
// and ends the session. A call that was declined, connected or replaced fails the test and is left
// alone.
void CallService::expireIncomingCall(const std::string& sessionId) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || active->isOutgoing || active->status != CallStatus::incomingRinging) {
    return;
  }
  cancelNotification(sessionId);
  CallSessionChange change = ended(CallStatus::ended, _parts.clock->now());
  change.errorMessage = std::string(kUnanswered);
  install(active->copyWith(change));
}

// Takes the peer's answer while this side's outgoing call is ringing, so an answer that comes once
// the call has moved on is dropped. On acceptance the caller opens its media and sends the first
// offer; connected is installed after that has worked.
asio::awaitable<void> CallService::receiveCallAnswer(std::string sessionId, bool accepted,
                                                     std::optional<std::string> reason) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || !active->isOutgoing || active->status != CallStatus::outgoingRinging) {
    co_return;
  }
  // Cancelled before the offer is made: the status is still outgoingRinging during that wait, and
  // the time-out would otherwise end a call that was accepted.
  cancelOutgoingRingTimeout(sessionId);
  const std::int64_t now = _parts.clock->now();
  if (!accepted) {
    closeMediaSession(sessionId);
    CallSessionChange change = ended(CallStatus::declined, now);
    change.errorMessage = normalizeDeclineReason(reason, _parts.host->translations());
    install(active->copyWith(change));
    co_return;
  }
  const CallSessionState before = *active;
  // Given to the offer as the session to work with but not installed yet, so a failed offer takes
  // the call from ringing straight to failed.
  const CallSessionState connected = before.copyWith(
      {.status = CallStatus::connected, .connectedAt = now, .clearErrorMessage = true});
  std::optional<std::string> failure;
  try {
    co_await startOutgoingOffer(connected);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  // A hang-up or a time-out that landed meanwhile stays in force.
  const CallSessionState* current = activeWithId(sessionId);
  if (current == nullptr || current->isFinished()) {
    closeMediaSession(sessionId);
    co_return;
  }
  if (failure) {
    closeMediaSession(sessionId);
    CallSessionChange change = ended(CallStatus::failed, _parts.clock->now());
    change.errorMessage = std::move(failure);
    install(before.copyWith(change));
    co_return;
  }
  // Flags changed meanwhile (a mute) are kept.
  install(current->copyWith(
      {.status = CallStatus::connected, .connectedAt = now, .clearErrorMessage = true}));
}

// Ends an outgoing call that nobody answered. sessionId is a value because it comes from the
// string held by the timer's callback, and the cancel below releases that timer.
asio::awaitable<void> CallService::expireOutgoingCall(std::string sessionId) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || !active->isOutgoing || active->status != CallStatus::outgoingRinging) {
    co_return;
  }
  const CallSessionState session = *active;
  cancelOutgoingRingTimeout(sessionId);
  CallHangupDto hangup{.sessionId = sessionId, .reason = std::string(kUnanswered)};
  // Sent before this side marks the call as failed, so that the callee can stop ringing. An
  // unreachable callee does not prevent the steps after it.
  co_await deliverQuietly(session, ApiRoute::callHangup, platform::json::toJson(hangup));
  // A hang-up or an answer that landed meanwhile stays in force.
  const CallSessionState* now = activeWithId(sessionId);
  if (now == nullptr || now->status != CallStatus::outgoingRinging) co_return;
  closeMediaSession(sessionId);
  CallSessionChange change = ended(CallStatus::failed, _parts.clock->now());
  change.errorMessage = callUnansweredMessage(_parts.host->translations());
  install(now->copyWith(change));
}

// The active session is copied once, and the hang-up, the closing of the media and the summary
// work from that copy. A peer that cannot be reached does not stop the call from ending here.
asio::awaitable<void> CallService::hangupCall() {
  if (!state().activeSession) co_return;
  const CallSessionState session = *state().activeSession;
  cancelOutgoingRingTimeout(session.sessionId);
  _incomingRingTimer.reset();
  // Taken before the delivery, so time spent on an unreachable peer does not count as call time:
  // hung up after 5 minutes with 8 seconds of waiting, the call still lasted 5 minutes.
  const std::int64_t endedAt = _parts.clock->now();
  CallHangupDto hangup{.sessionId = session.sessionId, .reason = std::string(kHangupByUser)};
  co_await deliverQuietly(session, ApiRoute::callHangup, platform::json::toJson(hangup));
  closeMediaSession(session.sessionId);
  // Written from the copy, so it appears even when the session was cleared during the wait. The
  // user's own hang-up does not raise the unread count, whereas the peer's does.
  addCallSummaryMessage(endedAt, session, /*incrementUnread=*/false);
  cancelNotification(session.sessionId);
  const CallSessionState* now = activeWithId(session.sessionId);
  if (now == nullptr) co_return;
  install(now->copyWith(ended(CallStatus::ended, endedAt)));
}

void CallService::toggleCallMute() {
  const auto& session = state().activeSession;
  if (!session || !session->isInProgress()) return;
  CallSessionChange change;
  change.localAudioMuted = !session->localAudioMuted;
  // Only the local microphone: nothing is sent to the peer. Without media yet (ringing) the
  // flag alone changes, and the media open with it.
  auto found = _mediaSessions.find(session->sessionId);
  if (found != _mediaSessions.end()) found->second.peer->setAudioMuted(*change.localAudioMuted);
  install(session->copyWith(change));
}

// Ends the session on the peer's word, whether ringing or connected, and therefore stops both ring
// timers. The peer's reason becomes the session's error message. active points into the state and
// is used up to the install, so no suspension may be added in between.
void CallService::receiveRemoteHangup(const std::string& sessionId,
                                      std::optional<std::string> reason) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr) return;
  cancelNotification(sessionId);
  cancelOutgoingRingTimeout(sessionId);
  _incomingRingTimer.reset();
  const std::int64_t endedAt = _parts.clock->now();
  closeMediaSession(sessionId);
  addCallSummaryMessage(endedAt, *active, /*incrementUnread=*/true);
  CallSessionChange change = ended(CallStatus::ended, endedAt);
  change.errorMessage = std::move(reason);
  install(active->copyWith(change));
}

// Drops the session with its notification, timers and media. The peer is told nothing, so a
// running call has to be hung up first if the peer is to know.
void CallService::clearCallSession() {
  if (!state().activeSession) return;
  const std::string id = state().activeSession->sessionId;
  cancelNotification(id);
  cancelOutgoingRingTimeout();
  _incomingRingTimer.reset();
  closeMediaSession(id);
  setState(CallState{});
  publishBusy();
}

// There is one outgoing timer at a time, so a former one is cancelled first. The callback checks
// the status before it spawns the expiry, which is a coroutine of its own because it has to
// deliver a hang-up.
void CallService::scheduleOutgoingRingTimeout(const std::string& sessionId) {
  cancelOutgoingRingTimeout();
  _outgoingRingSessionId = sessionId;
  _outgoingRingTimer = _parts.clock->startTimer(_parts.limits.outgoingRing, [this, sessionId] {
    const CallSessionState* active = activeWithId(sessionId);
    if (active == nullptr || active->status != CallStatus::outgoingRinging) return;
    _parts.clock->spawn(expireOutgoingCall(sessionId));
  });
}

// With an id, a timer that belongs to another session is left alone: cancelling for A while B is
// ringing does nothing. Without an id, whatever timer is set is cancelled.
void CallService::cancelOutgoingRingTimeout(const std::optional<std::string>& sessionId) {
  if (sessionId && _outgoingRingSessionId && *_outgoingRingSessionId != *sessionId) return;
  _outgoingRingTimer.reset();
  _outgoingRingSessionId.reset();
}

void CallService::addCallSummaryMessage(std::int64_t endedAt, const CallSessionState& session,
                                        bool incrementUnread) {
  // Without connectedAt the call was not connected, so a declined or unanswered invitation leaves
  // no line in the conversation.
  if (!session.connectedAt) return;
  _parts.host->addSummary(
      CallSummary{.alias = session.peerAlias,
                  .fingerprint = session.peerFingerprint,
                  .ip = session.peerIp,
                  .text = buildCallEndedSummary(endedAt, session, _parts.host->translations()),
                  .outgoing = session.isOutgoing,
                  .incrementUnread = incrementUnread});
}

// ---- media ----

asio::awaitable<void> CallService::ensureMediaSession(const CallSessionState& session) {
  // Opens nothing when there is no media part or the session already has its media, so it can be
  // called more than once. A caller that needs the media looks in _mediaSessions afterwards.
  if (!_parts.media || _mediaSessions.count(session.sessionId) != 0) co_return;
  const std::string id = session.sessionId;
  // Candidates go to the endpoint the session was opened with.
  const CallSessionState target = session;
  platform::media::MediaPeerEvents events;
  // Can run after this coroutine has ended, so it holds the session by value. Empty candidate text
  // and a session without an address send nothing.
  events.onIceCandidate = [this, target](platform::media::IceCandidate candidate) {
    if (candidate.candidate.empty() || !target.peerIp || target.peerIp->empty()) {
      return;
    }
    CallMediaCandidateDto dto{.sessionId = target.sessionId,
                              .candidate = std::move(candidate.candidate),
                              .sdpMid = std::move(candidate.sdpMid),
                              .sdpMLineIndex = candidate.sdpMLineIndex};
    // Each on its own; a lost one may be made up for by the others.
    _parts.clock->spawn(deliverQuietly(target, ApiRoute::callMediaCandidate, platform::json::toJson(dto)));
  };
  // Holds the id and not the session, so the handler judges the call by its state at the time of
  // the event.
  events.onConnectionState = [this, id](std::string state) { onMediaConnectionState(id, state); };
  // The "failed" that follows an element error ends the call; its text is for the log.
  events.onError = [id](std::string text) {
    callLogger().warning("[CALL][MEDIA] element error session=" + common::escapeLogText(id) +
                         " error=" + common::escapeLogText(text));
  };
  events.onWarning = [id](std::string text) {
    callLogger().warning("[CALL][MEDIA] element warning session=" + common::escapeLogText(id) +
                         " warning=" + common::escapeLogText(text));
  };
  // A video track is taken to be the peer's screen share; audio tracks change nothing in the
  // session.
  events.onRemoteTrack = [this, id](platform::media::RemoteTrack track) {
    if (track.kind == platform::media::MediaKind::video) setRemoteScreenSharing(id, true);
  };
  events.onRemoteTrackRemoved = [this, id](platform::media::RemoteTrack track) {
    if (track.kind == platform::media::MediaKind::video) setRemoteScreenSharing(id, false);
  };
  // The call may end or be muted while the peer opens, so the session is looked up again after
  // this wait.
  auto opening = _parts.media->openPeer(std::move(events));
  std::shared_ptr<platform::media::MediaPeer> peer = co_await std::move(opening);
  if (!peer) throw std::runtime_error(std::string(kNoMedia));
  const CallSessionState* now = activeWithId(id);
  // Opened twice at once, or the call ended meanwhile: this one is not needed.
  if (_mediaSessions.count(id) != 0 || now == nullptr || now->isFinished()) {
    peer->close();
    co_return;
  }
  // Muted while ringing: the microphone starts muted.
  peer->setAudioMuted(now->localAudioMuted);
  // The callee is the polite side and the caller is not, so when offers cross, one side gives way
  // and the other keeps its offer. Both ends derive this from the call's direction and need no
  // message to agree on it.
  auto negotiation = std::make_shared<platform::media::MediaNegotiation>(
      peer, /*polite=*/!now->isOutgoing, std::string(kNoMedia), _parts.limits.negotiationWait);
  _mediaSessions.emplace(
      id, MediaSession{.peer = std::move(peer), .negotiation = std::move(negotiation)});
}

// The caller's first offer, sent once the callee has accepted. The session is a reference, so it
// has to live until the coroutine is done; receiveCallAnswer keeps it in its own frame.
asio::awaitable<void> CallService::startOutgoingOffer(const CallSessionState& session) {
  if (!_parts.media) co_return;  // signalling only
  co_await ensureMediaSession(session);
  auto found = _mediaSessions.find(session.sessionId);
  // The media are missing when the call ended while they were opening. receiveCallAnswer then
  // finds the call finished and does not show this error.
  if (found == _mediaSessions.end()) throw std::runtime_error(std::string(kNoMedia));
  if (!session.peerIp || session.peerIp->empty()) {
    throw std::runtime_error(std::string(kNoOfferEndpoint));
  }
  auto offering = sendOffer(session, nullptr);
  co_await std::move(offering);
}

// The one way out for offers: the screen share passes an edit for the SDP text, while a plain
// offer passes nullptr. The negotiation decides when the offer is made, so this may wait for the
// answer to an earlier one.
asio::awaitable<void> CallService::sendOffer(CallSessionState session,
                                             std::function<std::string(const std::string&)> edit) {
  const std::string id = session.sessionId;
  auto found = _mediaSessions.find(id);
  if (found == _mediaSessions.end()) throw std::runtime_error(std::string(kNoMedia));
  // A shared pointer of its own, because closeMediaSession may erase the map entry during the
  // wait.
  const std::shared_ptr<platform::media::MediaNegotiation> negotiation = found->second.negotiation;
  platform::media::MediaNegotiation::Deliver deliver =
      [this, session](platform::media::SessionDescription offer) -> asio::awaitable<void> {
    // Only a share's video section carries a bandwidth line.
    const std::size_t line = offer.sdp.find("b=AS:");
    // For the log line only. With "b=AS:2500" and a line break, line + 5 skips "b=AS:" and the
    // length comes out as 4, giving 2500. Without a line break the rest of the text is taken.
    const std::string bandwidth =
        line == std::string::npos
            ? std::string("none")
            : offer.sdp.substr(line + 5, offer.sdp.find_first_of("\r\n", line) - line - 5);
    callLogger().info("[CALL][MEDIA_OFFER] sent session=" +
                      common::escapeLogText(session.sessionId) + " bandwidth=" + bandwidth);
    CallMediaDescriptionDto dto{
        .sessionId = session.sessionId, .sdp = std::move(offer.sdp), .type = std::move(offer.type)};
    auto delivering =
        deliverMessage(session, ApiRoute::callMediaOffer, platform::json::toJson(dto));
    co_await std::move(delivering);
  };
  auto offering = negotiation->offer(std::move(edit), std::move(deliver));
  co_await std::move(offering);
}

// Has the negotiation take and answer the peer's offer and then acts on how crossed offers were
// settled. keptOurs leaves the peer's offer unanswered while ours stays open; answeredGaveWay
// means that ours was dropped and has to be made again.
asio::awaitable<void> CallService::handleRemoteOffer(CallMediaDescriptionDto offer,
                                                     CallSessionState session) {
  using Taken = platform::media::MediaNegotiation::Taken;
  const std::string id = session.sessionId;
  auto found = _mediaSessions.find(id);
  if (found == _mediaSessions.end()) throw std::runtime_error(std::string(kNoMedia));
  const std::shared_ptr<platform::media::MediaNegotiation> negotiation = found->second.negotiation;
  // The step to run once the offer has been applied: candidates that came ahead of it can be added
  // from then on.
  std::function<asio::awaitable<void>()> applied = [this, id]() -> asio::awaitable<void> {
    auto flushing = flushPendingCandidates(id);
    co_await std::move(flushing);
  };
  platform::media::MediaNegotiation::Deliver deliver =
      [this, session](platform::media::SessionDescription answer) -> asio::awaitable<void> {
    // Throws instead of returning, because the peer would wait in vain for the answer;
    // receiveCallMediaOffer then ends the call.
    if (!session.peerIp || session.peerIp->empty()) {
      throw std::runtime_error(std::string(kNoAnswerEndpoint));
    }
    CallMediaDescriptionDto dto{.sessionId = session.sessionId,
                                .sdp = std::move(answer.sdp),
                                .type = std::move(answer.type)};
    auto delivering =
        deliverMessage(session, ApiRoute::callMediaAnswer, platform::json::toJson(dto));
    co_await std::move(delivering);
  };
  platform::media::SessionDescription remote{.type = offer.type, .sdp = offer.sdp};
  auto taking =
      negotiation->takeOffer(std::move(remote), std::move(applied), nullptr, std::move(deliver));
  const Taken taken = co_await std::move(taking);
  if (taken == Taken::keptOurs) {
    callLogger().info("[CALL][MEDIA] offers crossed, keeping ours session=" +
                      common::escapeLogText(id));
    co_return;
  }
  if (taken != Taken::answeredGaveWay) co_return;
  callLogger().info("[CALL][MEDIA] offers crossed, took the peer's session=" +
                    common::escapeLogText(id));
  // The offer dropped above is made again for the tracks as they are now.
  const CallSessionState* active = activeWithId(id);
  if (active == nullptr || !active->isInProgress()) co_return;
  const CallSessionState current = *active;
  // Spawned with a copy of the session, so that taking the peer's offer is finished without
  // waiting for another round of offer and answer.
  _parts.clock->spawn(_screenShare.reofferCurrentTracks(current));
}

// Adds the candidates that arrived before the remote description, in their order of arrival. It
// does nothing while the description is missing or the queue is empty, so callers need not test
// first.
asio::awaitable<void> CallService::flushPendingCandidates(const std::string& sessionId) {
  auto found = _mediaSessions.find(sessionId);
  if (found == _mediaSessions.end() || !found->second.negotiation->remoteDescriptionSet() ||
      found->second.pendingCandidates.empty()) {
    co_return;
  }
  std::shared_ptr<platform::media::MediaPeer> peer = found->second.peer;
  // Moved out before the first wait: the session may be closed during the loop and its entry
  // erased, while this queue and the shared peer stay usable.
  std::vector<CallMediaCandidateDto> queued = std::move(found->second.pendingCandidates);
  found->second.pendingCandidates.clear();
  for (CallMediaCandidateDto& c : queued) {
    platform::media::IceCandidate candidate{
        .candidate = std::move(c.candidate), .sdpMid = c.sdpMid, .sdpMLineIndex = c.sdpMLineIndex};
    auto adding = peer->addIceCandidate(std::move(candidate));
    co_await std::move(adding);
  }
}

// A failure on this path, including an answer that cannot be delivered, ends the call through
// failMedia.
asio::awaitable<void> CallService::receiveCallMediaOffer(CallMediaDescriptionDto offer) {
  const CallSessionState* active = activeWithId(offer.sessionId);
  // Only media this device opened (by accepting, or on the accepted answer) take an offer.
  if (active == nullptr || _mediaSessions.count(offer.sessionId) == 0) co_return;
  const CallSessionState session = *active;
  // Saved because offer is moved into the handler below, while the id is still needed for the log
  // and for failMedia.
  const std::string id = offer.sessionId;
  std::optional<std::string> failure;
  try {
    co_await handleRemoteOffer(std::move(offer), session);
  } catch (const std::exception& e) {
    callLogger().warning("[CALL][MEDIA] offer failed session=" + common::escapeLogText(id) +
                         " error=" + e.what());
    failure = errorText(e);
  }
  if (failure) failMedia(id, *failure);
}

// Completes an offer of this side. Failing to apply the answer, or to add the candidates waiting
// for it, ends the call, whereas an answer that fits no open offer is ignored.
asio::awaitable<void> CallService::receiveCallMediaAnswer(CallMediaDescriptionDto answer) {
  if (activeWithId(answer.sessionId) == nullptr) co_return;
  auto found = _mediaSessions.find(answer.sessionId);
  if (found == _mediaSessions.end()) co_return;
  const std::string id = answer.sessionId;
  const std::shared_ptr<platform::media::MediaNegotiation> negotiation = found->second.negotiation;
  std::optional<std::string> failure;
  bool taken = false;
  try {
    platform::media::SessionDescription remote{.type = answer.type, .sdp = std::move(answer.sdp)};
    auto taking = negotiation->takeAnswer(std::move(remote));
    taken = co_await std::move(taking);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    failMedia(id, *failure);
    co_return;
  }
  if (!taken) {
    // Its offer was dropped when offers crossed, or it came twice.
    callLogger().info("[CALL][MEDIA] answer without an open offer ignored session=" +
                      common::escapeLogText(id));
    co_return;
  }
  // Reached with an applied answer, so the candidates held back for it can go in now.
  try {
    co_await flushPendingCandidates(id);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) failMedia(id, *failure);
}

// Adds one candidate of the peer, or queues it while no remote description is set. It is dropped
// if the session is not the active one or has no media. A candidate that cannot be added ends the
// call.
asio::awaitable<void> CallService::receiveCallMediaCandidate(CallMediaCandidateDto candidate) {
  if (activeWithId(candidate.sessionId) == nullptr) co_return;
  auto found = _mediaSessions.find(candidate.sessionId);
  if (found == _mediaSessions.end()) co_return;
  if (!found->second.negotiation->remoteDescriptionSet()) {
    // Before the offer or answer it belongs to: added once that is applied.
    found->second.pendingCandidates.push_back(std::move(candidate));
    co_return;
  }
  const std::string id = candidate.sessionId;
  // Shared ownership keeps the peer alive through the wait, even if the call is closed meanwhile.
  std::shared_ptr<platform::media::MediaPeer> peer = found->second.peer;
  std::optional<std::string> failure;
  try {
    platform::media::IceCandidate ice{.candidate = std::move(candidate.candidate),
                                      .sdpMid = std::move(candidate.sdpMid),
                                      .sdpMLineIndex = candidate.sdpMLineIndex};
    auto adding = peer->addIceCandidate(std::move(ice));
    co_await std::move(adding);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) failMedia(id, *failure);
}

// Offers the current tracks again without an edit. sessionId is read once more after the wait, so
// the caller's string has to live until the coroutine is done.
asio::awaitable<void> CallService::renegotiateMedia(const std::string& sessionId) {
  const CallSessionState* active = activeWithId(sessionId);
  auto found = _mediaSessions.find(sessionId);
  if (active == nullptr || found == _mediaSessions.end()) co_return;
  const CallSessionState session = *active;
  std::optional<std::string> failure;
  try {
    auto offering = sendOffer(session, nullptr);
    co_await std::move(offering);
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) failMedia(sessionId, *failure);
}

// Null means that the session has no open media, which is what the screen share tests for.
std::shared_ptr<platform::media::MediaPeer> CallService::mediaPeer(
    const std::string& sessionId) const {
  auto found = _mediaSessions.find(sessionId);
  return found == _mediaSessions.end() ? nullptr : found->second.peer;
}

// The entry is erased before the two objects are closed, so a nested or second call for the same
// id finds nothing and returns. The local pointers keep both alive until they have been closed.
void CallService::closeMediaSession(const std::string& sessionId) {
  auto found = _mediaSessions.find(sessionId);
  if (found == _mediaSessions.end()) return;
  std::shared_ptr<platform::media::MediaPeer> peer = std::move(found->second.peer);
  std::shared_ptr<platform::media::MediaNegotiation> negotiation =
      std::move(found->second.negotiation);
  _mediaSessions.erase(found);
  negotiation->close();
  peer->close();
}

// Closes the media in any case but leaves a session that is gone or finished as it is, so an error
// arriving after a hang-up does not turn an ended call into a failed one.
void CallService::failMedia(const std::string& sessionId, const std::string& text) {
  closeMediaSession(sessionId);
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || active->isFinished()) return;
  CallSessionChange change = ended(CallStatus::failed, _parts.clock->now());
  change.errorMessage = text;
  install(active->copyWith(change));
}

// Reacts to "failed" and "closed". Other states leave the call running, among them "disconnected",
// from which a WebRTC connection can recover. A session no longer in progress is skipped as well.
void CallService::onMediaConnectionState(const std::string& sessionId, const std::string& state) {
  if (state != "failed" && state != "closed") return;
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || !active->isInProgress()) return;
  const CallSessionState session = *active;
  callLogger().warning("[CALL][MEDIA] connection " + state +
                       " session=" + common::escapeLogText(sessionId));
  // The connection can fail while the first offer is still being sent and the call counts as
  // ringing, so the ring timer is cancelled here too.
  cancelOutgoingRingTimeout(sessionId);
  const std::int64_t endedAt = _parts.clock->now();
  closeMediaSession(sessionId);
  // The peer may only have lost its media: tell it, so that it ends too.
  CallHangupDto hangup{.sessionId = sessionId, .reason = std::string(kCallConnectionLost)};
  _parts.clock->spawn(deliverQuietly(session, ApiRoute::callHangup, platform::json::toJson(hangup)));
  // It was a call: it keeps its line in the conversation.
  addCallSummaryMessage(endedAt, session, /*incrementUnread=*/true);
  CallSessionChange change = ended(CallStatus::failed, endedAt);
  change.errorMessage = std::string(kCallConnectionLost);
  install(session.copyWith(change));
}

// Follows the peer's video track. An event that repeats the current value is logged but installs
// nothing, so observers see no empty change.
void CallService::setRemoteScreenSharing(const std::string& sessionId, bool enabled) {
  callLogger().info("[CALL][SCREEN][STATE] remote session=" + common::escapeLogText(sessionId) +
                    " enabled=" + (enabled ? "true" : "false"));
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || active->remoteScreenSharing == enabled) return;
  install(active->copyWith({.remoteScreenSharing = enabled}));
}

}  // namespace zt::app
