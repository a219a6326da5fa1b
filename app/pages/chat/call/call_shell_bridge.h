#pragma once
// Binds the conversation views' call controls to the call services: the call, the rooms, the
// groups and this device's fingerprint arrive as one snapshot on the Qt thread; each request
// runs on the core loop, its answer posted back. The peer's shared screen of the call, and the
// share owner's screen of a room, go into a frame sink of the session's or the room's. Lives on
// the Qt thread, as long as the container.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/pages/chat/call/call_shell_port.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}
namespace zt::platform::media {
struct VideoFrame;
}

namespace zt::app {

struct ScreenFeed;

// Decoded frames, called on any thread; never blocks.
using RemoteScreenFrames = std::function<void(std::shared_ptr<const platform::media::VideoFrame>)>;

// Where the share owner's screen of a room comes from, asked on the core loop: whether it
// arrives here now, and where its frames go (an empty callback stops them).
struct GroupScreenFrames {
  std::function<bool(platform::state::Container&, const std::string& roomId)> has{};
  std::function<void(platform::state::Container&, const std::string& roomId,
                     RemoteScreenFrames frames)>
      attach{};
};

class CallShellBridge final : public CallShellPort {
  Q_OBJECT
 public:
  // showSnack runs on the Qt thread with a text to show as given.
  // groupScreens: none reads the group call service.
  CallShellBridge(platform::state::Container& container,
                  std::function<void(const std::string&)> showSnack, QObject* parent = nullptr,
                  GroupScreenFrames groupScreens = {});
  ~CallShellBridge() override;

  // Drops the watches and turns every later request into nothing; before the container goes.
  void detach();

  const CallShellSnapshot& snapshot() const override { return _snapshot; }
  void startOutgoingCall(common::Device device, CallPanelDone done) override;
  void groupCallPreflight(
      std::string groupId,
      std::function<void(std::optional<GroupCallPreflightCounts>, std::optional<std::string>)> done)
      override;
  void startGroupCallRoom(std::string groupId, CallPanelDone done) override;
  platform::qt::VideoFrameSink* remoteScreen(const std::string& sessionId) override;
  platform::qt::VideoFrameSink* groupRemoteScreen(const std::string& roomId) override;

  void acceptIncomingCall() override;
  void declineIncomingCall() override;
  void toggleCallMute() override;
  void toggleCallScreenShare(std::optional<bool> enabled,
                             std::optional<std::string> sourceId) override;
  void setCallScreenShareQuality(ScreenShareQuality quality) override;
  void hangupCall() override;
  void clearCallSession() override;
  void answerGroupCallInvite(const std::string& roomId, bool accepted) override;
  void toggleGroupCallMute(const std::string& roomId) override;
  void toggleGroupCallScreenShare(const std::string& roomId, std::optional<std::string> sourceId,
                                  bool enabled, CallPanelDone done) override;
  void setGroupCallScreenShareQuality(const std::string& roomId,
                                      ScreenShareQuality quality) override;
  void endGroupCallRoom(const std::string& roomId) override;
  void leaveGroupCallRoom(const std::string& roomId) override;
  void listScreenShareSources(
      std::function<void(std::vector<ScreenShareSource>, std::optional<std::string>)> done)
      override;
  void showSnack(const std::string& text) override;
  void showPlainSnack(const std::string& text) override;

 private:
  void publish(std::function<void(CallShellSnapshot&)> change);
  // Runs work on the core loop; its error text, if any, goes to done on the Qt thread.
  void run(std::function<boost::asio::awaitable<void>(platform::state::Container&)> work,
           CallPanelDone done);

  platform::state::Container* _container;
  std::function<void(const std::string&)> _showSnack;
  CallShellSnapshot _snapshot;
  // One sink per call whose peer shares; the media peer feeds it from its streaming thread.
  struct Screen {
    std::unique_ptr<platform::qt::VideoFrameSink> sink;
    std::shared_ptr<ScreenFeed> feed;
  };
  std::map<std::string, Screen> _screens;
  GroupScreenFrames _groupScreenFrames;
  std::map<std::string, Screen> _groupScreens;  // by room id
  std::vector<platform::state::Subscription> _subscriptions;
};

}  // namespace zt::app
