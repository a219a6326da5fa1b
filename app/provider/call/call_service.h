#pragma once
// CallService: the one-to-one call on this device (at most one), changed only through its
// actions. Runs on the core loop.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "app/model/call/call_session_state.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

struct IncomingCall {
  std::string sessionId{};
  CallMediaType mediaType = CallMediaType::audio;
  std::string callerAlias{};
  std::string callerFingerprint{};
  std::optional<std::string> ip{};
  bool https = false;
  int port = 0;
  std::string callerVersion{};
};

class CallService : public platform::state::Notifier<CallState> {
 public:
  CallService() = default;

  // A new incomingRinging session, unless a call is in progress.
  void receiveIncomingCall(IncomingCall call);
  // Acts only on an outgoing call that still rings: a late answer (after a time-out, a
  // hang-up or a refusal) changes nothing.
  asio::awaitable<void> receiveCallAnswer(std::string sessionId, bool accepted,
                                          std::optional<std::string> reason);
  // Ends the active session when it has this id; the peer's reason, when given, is kept.
  void receiveRemoteHangup(const std::string& sessionId, std::optional<std::string> reason);
  void clearCallSession();

 private:
  void install(CallSessionState session);
};

inline const platform::state::NotifierProvider<CallService> callProvider{
    [](platform::state::Ref&) { return std::make_unique<CallService>(); }};

}  // namespace zt::app
