#include "app/provider/call/call_service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/model/call/call_dtos.h"
#include "app/model/chat/chat_message.h"
#include "app/provider/call/call_delivery.h"
#include "app/provider/call/call_texts.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/chat/chat_transfer_actions.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/notification/notification_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "platform/crypto/uuid.h"

namespace zt::app {

namespace {

using common::ApiRoute;

constexpr std::string_view kOffline = "Target device is offline.";
constexpr std::string_view kNoPort = "Target device has no valid LAN port.";
constexpr std::string_view kHangupByUser = "Hangup by local user.";
constexpr std::string_view kUnanswered = "unanswered";
constexpr std::string_view kMissingEndpoint = "Missing remote endpoint for call acceptance.";

class AsioCallTimer final : public CallTimer {
 public:
  AsioCallTimer(asio::any_io_executor executor, std::chrono::milliseconds delay,
                std::function<void()> fire)
      : _timer(std::make_shared<asio::steady_timer>(executor, delay)) {
    _timer->async_wait(
        [timer = _timer, fire = std::move(fire)](const boost::system::error_code& e) {
          if (!e) fire();
        });
  }
  ~AsioCallTimer() override { _timer->cancel(); }

 private:
  std::shared_ptr<asio::steady_timer> _timer;
};

CallSessionChange ended(CallStatus status, std::int64_t at) {
  return CallSessionChange{.status = status,
                           .endedAt = at,
                           .localScreenSharing = false,
                           .remoteScreenSharing = false,
                           .clearScreenShareErrorMessage = true};
}

}  // namespace

CallServiceDeps programCallServiceDeps(platform::state::Ref& ref) {
  platform::state::Container* container = &ref;
  auto delivery = std::make_shared<std::unique_ptr<CallDelivery>>();
  return CallServiceDeps{
      .deliver = [container, delivery](CallSessionState to, ApiRoute route,
                                       platform::json::Json body) -> asio::awaitable<void> {
        if (!*delivery) {
          *delivery = std::make_unique<CallDelivery>(
              container->home().executor(),
              container->read(persistenceProvider).get().securityContext());
        }
        common::Device target;
        target.ip = to.peerIp;
        target.version = to.peerVersion;
        target.port = to.remotePort;
        target.https = to.remoteHttps;
        target.fingerprint = to.peerFingerprint;
        target.alias = to.peerAlias;
        std::exception_ptr failure;
        try {
          auto posting = (*delivery)->postCallRoute(std::move(body), route, std::move(target));
          co_await std::move(posting);
        } catch (...) {
          failure = std::current_exception();
        }
        // The service shows the user's text of a failure.
        if (failure) {
          throw std::runtime_error(callErrorMessage(failure, LocaleSettings::instance().current()));
        }
      },
      .resolve = [container, delivery](common::Device target) -> asio::awaitable<common::Device> {
        if (!*delivery) {
          *delivery = std::make_unique<CallDelivery>(
              container->home().executor(),
              container->read(persistenceProvider).get().securityContext());
        }
        auto resolving = (*delivery)->resolveCallEndpoint(std::move(target));
        co_return co_await std::move(resolving);
      },
      .addSummary =
          [container](CallSummary s) {
            AddSystemMessageAction add(std::move(s.alias), std::move(s.fingerprint),
                                       std::move(s.ip), std::move(s.text), s.outgoing,
                                       s.incrementUnread);
            container->dispatchDetached(chatProvider, std::move(add));
          },
      .notifyIncomingCall =
          [container](const CallSessionState& session) {
            std::shared_ptr<NotificationService> notifications =
                container->read(notificationProvider);
            IncomingCallNotice notice{.sessionId = session.sessionId,
                                      .peerAlias = session.peerAlias,
                                      .peerFingerprint = session.peerFingerprint,
                                      .peerIp = session.peerIp};
            asio::co_spawn(
                container->home().executor(),
                [notifications, notice]() -> asio::awaitable<void> {
                  co_await notifications->notifyIncomingCall(notice);
                },
                asio::detached);
          },
      .cancelCallNotification =
          [container](const std::string& sessionId) {
            std::shared_ptr<NotificationService> notifications =
                container->read(notificationProvider);
            asio::co_spawn(
                container->home().executor(),
                [notifications, sessionId]() -> asio::awaitable<void> {
                  co_await notifications->cancelCallNotification(sessionId);
                },
                asio::detached);
          },
      .startTimer =
          [container](std::chrono::milliseconds delay, std::function<void()> fire) {
            return std::unique_ptr<CallTimer>(std::make_unique<AsioCallTimer>(
                container->home().executor(), delay, std::move(fire)));
          },
      .spawn =
          [container](asio::awaitable<void> work) {
            asio::co_spawn(container->home().executor(), std::move(work), asio::detached);
          },
      .now = [] { return currentEpochMillis(); },
      .translations = []() -> const Translations& { return LocaleSettings::instance().current(); },
      .originDevice = [container] { return container->read(deviceFullInfoProvider); }};
}

CallService::CallService(CallServiceDeps deps) : _deps(std::move(deps)) {}

void CallService::install(CallSessionState session) {
  setState(CallState{.activeSession = std::move(session)});
}

const CallSessionState* CallService::activeWithId(const std::string& sessionId) const {
  const auto& active = state().activeSession;
  return active && active->sessionId == sessionId ? &*active : nullptr;
}

asio::awaitable<void> CallService::deliverQuietly(CallSessionState to, ApiRoute route,
                                                  platform::json::Json body) {
  if (!_deps.deliver || !to.peerIp || to.peerIp->empty()) co_return;
  try {
    auto delivering = _deps.deliver(std::move(to), route, std::move(body));
    co_await std::move(delivering);
  } catch (const std::exception&) {
  }
}

asio::awaitable<common::Device> CallService::resolve(common::Device target) {
  if (!_deps.resolve) co_return target;
  auto resolving = _deps.resolve(std::move(target));
  co_return co_await std::move(resolving);
}

void CallService::cancelNotification(const std::string& sessionId) {
  if (_deps.cancelCallNotification) _deps.cancelCallNotification(sessionId);
}

asio::awaitable<void> CallService::startOutgoingCall(common::Device target) {
  const auto& active = state().activeSession;
  if ((active && active->isInProgress()) || _preparingStart) co_return;
  const std::int64_t now = _deps.now();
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
  if (!target.ip || target.ip->empty() || target.port <= 0) {
    const std::string_view text = !target.ip || target.ip->empty() ? kOffline : kNoPort;
    install(session.copyWith(
        {.status = CallStatus::failed, .endedAt = now, .errorMessage = std::string(text)}));
    co_return;
  }
  _preparingStart = true;
  bool reachable = true;
  try {
    auto resolving = resolve(target);
    const common::Device found = co_await std::move(resolving);
    session.remotePort = found.port;
    session.remoteHttps = found.https;
  } catch (const std::exception&) {
    reachable = false;
  }
  if (!reachable) {
    _preparingStart = false;
    // The probe's own error is not shown.
    install(session.copyWith(
        {.status = CallStatus::failed,
         .endedAt = _deps.now(),
         .errorMessage =
             _deps.translations
                 ? std::string(_deps.translations().chatCall.shortMessages.callStartFailed())
                 : std::string("Couldn't start the call")}));
    co_return;
  }
  const common::Device origin = _deps.originDevice ? _deps.originDevice() : common::Device{};
  const bool serving = origin.port > 0;
  CallInviteDto invite{.sessionId = session.sessionId,
                       .mediaType = "audio",
                       .callerAlias = origin.alias,
                       .callerFingerprint = origin.fingerprint,
                       .callerVersion = origin.version,
                       .callerPort = serving ? origin.port : -1,
                       .callerHttps = serving ? origin.https : true};
  std::optional<std::string> failure;
  if (!_deps.deliver) {
    // Nothing can carry the invitation: ringing would wait for an answer that cannot come.
    failure = _deps.translations
                  ? std::string(_deps.translations().chatCall.shortMessages.callStartFailed())
                  : std::string("Couldn't start the call");
  } else {
    try {
      auto delivering = _deps.deliver(session, ApiRoute::callInvite, toJson(invite));
      co_await std::move(delivering);
    } catch (const std::exception& e) {
      failure = isBusyMessage(e.what()) && _deps.translations
                    ? std::string(_deps.translations().sendPage.busy())
                    : std::string(e.what());
    }
  }
  _preparingStart = false;
  if (failure) {
    install(session.copyWith(
        {.status = CallStatus::failed, .endedAt = _deps.now(), .errorMessage = *failure}));
    co_return;
  }
  scheduleOutgoingRingTimeout(session.sessionId);
  install(std::move(session));
}

void CallService::receiveIncomingCall(IncomingCall call) {
  const auto& active = state().activeSession;
  if (active && active->isInProgress()) return;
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
                           .startedAt = _deps.now()});
  if (_deps.notifyIncomingCall) _deps.notifyIncomingCall(*state().activeSession);
  if (_deps.startTimer) {
    _incomingRingTimer =
        _deps.startTimer(kIncomingRingTimeout, [this, id] { expireIncomingCall(id); });
  }
}

asio::awaitable<void> CallService::acceptIncomingCall() {
  const auto& active = state().activeSession;
  if (!active || active->isOutgoing || active->status != CallStatus::incomingRinging) co_return;
  const CallSessionState session = *active;
  _incomingRingTimer.reset();
  std::optional<std::string> failure;
  CallSessionState resolved = session;
  if (!session.peerIp || session.peerIp->empty() || !_deps.deliver) {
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
      resolved.remotePort = found.port;
      resolved.remoteHttps = found.https;
      CallAnswerDto answer{.sessionId = session.sessionId, .accepted = true};
      auto delivering = _deps.deliver(resolved, ApiRoute::callAnswer, toJson(answer));
      co_await std::move(delivering);
    } catch (const std::exception& e) {
      failure = std::string(e.what());
    }
  }
  cancelNotification(session.sessionId);
  // A hang-up that landed meanwhile stays in force.
  const CallSessionState* now = activeWithId(session.sessionId);
  if (now == nullptr || now->isFinished()) co_return;
  if (failure) {
    CallSessionChange change = ended(CallStatus::failed, _deps.now());
    change.errorMessage = std::move(failure);
    install(now->copyWith(change));
    co_return;
  }
  install(now->copyWith({.status = CallStatus::connected,
                         .remotePort = resolved.remotePort,
                         .remoteHttps = resolved.remoteHttps,
                         .connectedAt = _deps.now()}));
}

asio::awaitable<void> CallService::declineIncomingCall() {
  const auto& active = state().activeSession;
  if (!active || active->isOutgoing || active->status != CallStatus::incomingRinging) co_return;
  const CallSessionState session = *active;
  _incomingRingTimer.reset();
  CallAnswerDto answer{.sessionId = session.sessionId, .accepted = false, .reason = "declined"};
  co_await deliverQuietly(session, ApiRoute::callAnswer, toJson(answer));
  cancelNotification(session.sessionId);
  const CallSessionState* now = activeWithId(session.sessionId);
  if (now == nullptr || now->isFinished()) co_return;
  install(now->copyWith(ended(CallStatus::declined, _deps.now())));
}

void CallService::expireIncomingCall(const std::string& sessionId) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || active->isOutgoing || active->status != CallStatus::incomingRinging) {
    return;
  }
  cancelNotification(sessionId);
  CallSessionChange change = ended(CallStatus::ended, _deps.now());
  change.errorMessage = std::string(kUnanswered);
  install(active->copyWith(change));
}

asio::awaitable<void> CallService::receiveCallAnswer(std::string sessionId, bool accepted,
                                                     std::optional<std::string> reason) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || !active->isOutgoing || active->status != CallStatus::outgoingRinging) {
    co_return;
  }
  cancelOutgoingRingTimeout(sessionId);
  const std::int64_t now = _deps.now();
  if (accepted) {
    install(active->copyWith(
        {.status = CallStatus::connected, .connectedAt = now, .clearErrorMessage = true}));
    co_return;
  }
  CallSessionChange change = ended(CallStatus::declined, now);
  change.errorMessage = normalizeDeclineReason(reason, _deps.translations());
  install(active->copyWith(change));
}

asio::awaitable<void> CallService::expireOutgoingCall(std::string sessionId) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr || !active->isOutgoing || active->status != CallStatus::outgoingRinging) {
    co_return;
  }
  const CallSessionState session = *active;
  cancelOutgoingRingTimeout(sessionId);
  CallHangupDto hangup{.sessionId = sessionId, .reason = std::string(kUnanswered)};
  co_await deliverQuietly(session, ApiRoute::callHangup, toJson(hangup));
  // A hang-up or an answer that landed meanwhile stays in force.
  const CallSessionState* now = activeWithId(sessionId);
  if (now == nullptr || now->status != CallStatus::outgoingRinging) co_return;
  CallSessionChange change = ended(CallStatus::failed, _deps.now());
  change.errorMessage = callUnansweredMessage(_deps.translations());
  install(now->copyWith(change));
}

asio::awaitable<void> CallService::hangupCall() {
  if (!state().activeSession) co_return;
  const CallSessionState session = *state().activeSession;
  cancelOutgoingRingTimeout(session.sessionId);
  _incomingRingTimer.reset();
  const std::int64_t endedAt = _deps.now();
  CallHangupDto hangup{.sessionId = session.sessionId, .reason = std::string(kHangupByUser)};
  co_await deliverQuietly(session, ApiRoute::callHangup, toJson(hangup));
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
  install(session->copyWith(change));
}

void CallService::receiveRemoteHangup(const std::string& sessionId,
                                      std::optional<std::string> reason) {
  const CallSessionState* active = activeWithId(sessionId);
  if (active == nullptr) return;
  cancelNotification(sessionId);
  cancelOutgoingRingTimeout(sessionId);
  _incomingRingTimer.reset();
  const std::int64_t endedAt = _deps.now();
  addCallSummaryMessage(endedAt, *active, /*incrementUnread=*/true);
  CallSessionChange change = ended(CallStatus::ended, endedAt);
  change.errorMessage = std::move(reason);
  install(active->copyWith(change));
}

void CallService::clearCallSession() {
  if (!state().activeSession) return;
  cancelNotification(state().activeSession->sessionId);
  cancelOutgoingRingTimeout();
  _incomingRingTimer.reset();
  setState(CallState{});
}

void CallService::scheduleOutgoingRingTimeout(const std::string& sessionId) {
  cancelOutgoingRingTimeout();
  _outgoingRingSessionId = sessionId;
  if (!_deps.startTimer) return;
  _outgoingRingTimer = _deps.startTimer(kOutgoingRingTimeout, [this, sessionId] {
    const CallSessionState* active = activeWithId(sessionId);
    if (active == nullptr || active->status != CallStatus::outgoingRinging) return;
    if (_deps.spawn) _deps.spawn(expireOutgoingCall(sessionId));
  });
}

void CallService::cancelOutgoingRingTimeout(const std::optional<std::string>& sessionId) {
  if (sessionId && _outgoingRingSessionId && *_outgoingRingSessionId != *sessionId) return;
  _outgoingRingTimer.reset();
  _outgoingRingSessionId.reset();
}

void CallService::addCallSummaryMessage(std::int64_t endedAt, const CallSessionState& session,
                                        bool incrementUnread) {
  if (!session.connectedAt || !_deps.addSummary) return;
  _deps.addSummary(
      CallSummary{.alias = session.peerAlias,
                  .fingerprint = session.peerFingerprint,
                  .ip = session.peerIp,
                  .text = buildCallEndedSummary(endedAt, session, _deps.translations()),
                  .outgoing = session.isOutgoing,
                  .incrementUnread = incrementUnread});
}

}  // namespace zt::app
