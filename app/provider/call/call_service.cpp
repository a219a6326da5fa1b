#include "app/provider/call/call_service.h"

#include "app/model/chat/chat_message.h"

namespace zt::app {

namespace {

constexpr std::string_view kCallDeclined = "Call declined";

}  // namespace

void CallService::install(CallSessionState session) {
  setState(CallState{.activeSession = std::move(session)});
}

void CallService::receiveIncomingCall(IncomingCall call) {
  const auto& active = state().activeSession;
  if (active && active->isInProgress()) return;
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
                           .startedAt = currentEpochMillis()});
}

asio::awaitable<void> CallService::receiveCallAnswer(std::string sessionId, bool accepted,
                                                     std::optional<std::string> reason) {
  const auto& active = state().activeSession;
  if (!active || active->sessionId != sessionId || !active->isOutgoing ||
      active->status != CallStatus::outgoingRinging) {
    co_return;
  }
  const std::int64_t now = currentEpochMillis();
  if (accepted) {
    install(active->copyWith(
        {.status = CallStatus::connected, .connectedAt = now, .clearErrorMessage = true}));
    co_return;
  }
  std::string text = reason.value_or("");
  if (text.empty() || text == "declined") text = std::string(kCallDeclined);
  install(active->copyWith({.status = CallStatus::declined,
                            .endedAt = now,
                            .errorMessage = std::move(text),
                            .localScreenSharing = false,
                            .remoteScreenSharing = false,
                            .clearScreenShareErrorMessage = true}));
}

void CallService::receiveRemoteHangup(const std::string& sessionId,
                                      std::optional<std::string> reason) {
  const auto& active = state().activeSession;
  if (!active || active->sessionId != sessionId) return;
  install(active->copyWith({.status = CallStatus::ended,
                            .endedAt = currentEpochMillis(),
                            .errorMessage = std::move(reason),
                            .localScreenSharing = false,
                            .remoteScreenSharing = false,
                            .clearScreenShareErrorMessage = true}));
}

void CallService::clearCallSession() {
  if (state().activeSession) setState(CallState{});
}

}  // namespace zt::app
