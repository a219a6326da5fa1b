#pragma once
// CallScreenShare: this side's screen share in a one-to-one call (the video source linked to
// the call's media and announced by a new offer whose video section carries the quality's
// bandwidth), and the queries the share views use. The call service owns it and is its Call.

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/model/call/call_session_state.h"
#include "platform/media/media_peer.h"

namespace zt::app {

namespace asio = boost::asio;

class ScreenCapture;

class CallScreenShare {
 public:
  // What the share needs of the call it runs in.
  class Call {
   public:
    virtual const std::optional<CallSessionState>& activeSession() const = 0;
    // Replaces the active session.
    virtual void install(CallSessionState session) = 0;
    virtual std::shared_ptr<platform::media::MediaPeer> mediaPeer(
        const std::string& sessionId) const = 0;
    // A new offer for the current tracks, its text passed through `edit`, delivered to the peer.
    virtual asio::awaitable<void> sendOffer(
        CallSessionState session, std::function<std::string(const std::string&)> edit) = 0;
    // The user's text of a failure.
    virtual std::string errorText(const std::exception& e) const = 0;

   protected:
    ~Call() = default;
  };

  // No capture: this build cannot share.
  CallScreenShare(Call& call, std::shared_ptr<ScreenCapture> capture);

  // This side's share in the connected call. enabled none: flip; sourceId none: the default
  // source. A failure is kept as the session's screenShareErrorMessage; the call goes on.
  asio::awaitable<void> toggle(std::optional<bool> enabled, std::optional<std::string> sourceId);
  // Stored for the next share; while sharing, the capture restarts on the same source.
  asio::awaitable<void> setQuality(ScreenShareQuality quality);
  asio::awaitable<void> start(CallSessionState session, std::optional<std::string> sourceId,
                              std::optional<ScreenShareQuality> qualityOverride);
  // Never fails for a missing media session; renegotiates only when asked and still connected.
  asio::awaitable<void> stop(bool renegotiate, std::string sessionId);
  // After giving way to the peer's offer: offers again; a failure is logged, the call goes on.
  asio::awaitable<void> reofferCurrentTracks(CallSessionState session);
  std::optional<std::string> lastSourceId(const std::string& sessionId) const;
  bool hasRemoteShare(const std::string& sessionId) const;

 private:
  // A new offer for the current tracks, its SDP carrying the share's bandwidth while sharing.
  asio::awaitable<void> offerForShare(CallSessionState session,
                                      std::optional<ScreenShareQuality> quality);
  std::string toErrorMessage(const std::exception& e) const;
  const CallSessionState* activeWithId(const std::string& sessionId) const;

  struct Runtime {
    std::shared_ptr<platform::media::VideoSource> source{};  // set exactly while sharing
    std::optional<std::string> lastSourceId{};
  };

  Call& _call;
  std::shared_ptr<ScreenCapture> _capture;
  std::map<std::string, Runtime> _shares;
};

}  // namespace zt::app
