#include "app/pages/chat/call/call_shell_bridge.h"

#include <QPointer>
#include <mutex>
#include <thread>

#include "app/provider/call/call_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/qt/media/video_frame_sink.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("Zentrove.CallUI");

std::vector<GroupCallRoomState> roomsOf(const GroupCallState& s) {
  return s.roomsById.rooms();
}

std::map<std::string, std::string> groupNamesOf(const GroupState& s) {
  std::map<std::string, std::string> out;
  for (const auto& [id, group] : s.groups) out.emplace(id, group.name);
  return out;
}

// A coroutine function, not a lambda: its arguments live in its own frame until it ends.
asio::awaitable<void> answered(state::Container* c,
                               std::function<asio::awaitable<void>(state::Container&)> work,
                               QPointer<QObject> self, CallPanelDone done) {
  std::optional<std::string> error;
  try {
    auto running = work(*c);
    co_await std::move(running);
  } catch (...) {
    error = common::describeException(std::current_exception());
    kLog.warning("A call request failed", *error);
  }
  if (self && done) qt::postToQt(self, [done, error] { done(error); });
}

}  // namespace

// What a media peer's streaming thread feeds: the sink, until the bridge lets go of it.
struct ScreenFeed {
  std::mutex mutex;
  qt::VideoFrameSink* sink = nullptr;
};

CallShellBridge::CallShellBridge(state::Container& container,
                                 std::function<void(const std::string&)> showSnack, QObject* parent)
    : CallShellPort(parent), _container(&container), _showSnack(std::move(showSnack)) {
  const platform::CallbackTarget target = qt::qtTarget(this);
  _subscriptions.push_back(_container->watch(
      callProvider, [](const CallState& s) { return s.activeSession; },
      [this](const std::optional<CallSessionState>& session) {
        publish([session](CallShellSnapshot& out) { out.session = session; });
      },
      target));
  _subscriptions.push_back(_container->watch(
      groupCallProvider, [](const GroupCallState& s) { return roomsOf(s); },
      [this](const std::vector<GroupCallRoomState>& rooms) {
        publish([rooms](CallShellSnapshot& out) { out.rooms = rooms; });
      },
      target));
  _subscriptions.push_back(_container->watch(
      groupProvider, [](const GroupState& s) { return groupNamesOf(s); },
      [this](const std::map<std::string, std::string>& groups) {
        publish([groups](CallShellSnapshot& out) { out.groups = groups; });
      },
      target));

  // Watches report changes only: the values of now come once, after the watches are in place.
  QPointer<QObject> self(this);
  state::Container* c = _container;
  _container->home().post([c, self] {
    CallShellSnapshot now;
    auto read = [](auto fill) {
      try {
        fill();
      } catch (...) {
        kLog.warning("A call state is missing",
                     common::describeException(std::current_exception()));
      }
    };
    read([&] { now.session = c->snapshot(callProvider)->activeSession; });
    read([&] { now.rooms = roomsOf(*c->snapshot(groupCallProvider)); });
    read([&] { now.groups = groupNamesOf(*c->snapshot(groupProvider)); });
    read([&] { now.selfFingerprint = c->read(deviceFullInfoProvider).fingerprint; });
    if (!self) return;
    qt::postToQt(self, [self, now = std::move(now)] {
      if (auto* bridge = qobject_cast<CallShellBridge*>(self.data()))
        bridge->publish([now](CallShellSnapshot& out) { out = now; });
    });
  });
}

CallShellBridge::~CallShellBridge() {
  detach();
}

void CallShellBridge::detach() {
  _subscriptions.clear();
  _container = nullptr;
  for (auto& [id, screen] : _screens) {
    std::lock_guard lock(screen.feed->mutex);
    screen.feed->sink = nullptr;
  }
  _screens.clear();
}

void CallShellBridge::publish(std::function<void(CallShellSnapshot&)> change) {
  change(_snapshot);
  // A sink outlives its call only until the next change.
  for (auto it = _screens.begin(); it != _screens.end();) {
    if (_snapshot.session && _snapshot.session->sessionId == it->first) {
      ++it;
      continue;
    }
    {
      std::lock_guard lock(it->second.feed->mutex);
      it->second.feed->sink = nullptr;
    }
    it = _screens.erase(it);
  }
  emit snapshotChanged();
}

void CallShellBridge::run(std::function<asio::awaitable<void>(state::Container&)> work,
                          CallPanelDone done) {
  state::Container* c = _container;
  if (!c) return;
  c->spawnDetached(answered(c, std::move(work), QPointer<QObject>(this), std::move(done)));
}

platform::qt::VideoFrameSink* CallShellBridge::remoteScreen(const std::string& sessionId) {
  if (auto it = _screens.find(sessionId); it != _screens.end()) return it->second.sink.get();
  state::Container* c = _container;
  if (!c) return nullptr;
  Screen& screen = _screens[sessionId];
  screen.sink = std::make_unique<qt::VideoFrameSink>();
  screen.feed = std::make_shared<ScreenFeed>();
  screen.feed->sink = screen.sink.get();
  std::shared_ptr<ScreenFeed> feed = screen.feed;
  c->home().post([c, sessionId, feed] {
    try {
      std::shared_ptr<platform::media::MediaPeer> peer =
          c->notifier(callProvider).mediaPeer(sessionId);
      if (!peer) return;
      peer->setVideoFrameSink([feed](std::shared_ptr<const platform::media::VideoFrame> frame) {
        std::lock_guard lock(feed->mutex);
        if (feed->sink && frame)
          feed->sink->offerRgbaFrame(frame->width, frame->height, frame->rgba.data(), frame);
      });
    } catch (...) {
      kLog.warning("The shared screen is not shown",
                   common::describeException(std::current_exception()));
    }
  });
  return screen.sink.get();
}

void CallShellBridge::startOutgoingCall(common::Device device, CallPanelDone done) {
  run([device](state::Container& c) { return c.notifier(callProvider).startOutgoingCall(device); },
      std::move(done));
}

void CallShellBridge::groupCallPreflight(
    std::string groupId,
    std::function<void(std::optional<GroupCallPreflightCounts>, std::optional<std::string>)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  c->home().post([c, self, groupId, done] {
    std::optional<GroupCallPreflightCounts> counts;
    std::optional<std::string> error;
    try {
      const Group* group = c->snapshot(groupProvider)->find(groupId);
      if (!group) throw std::runtime_error("Bad state: Group not found.");
      const GroupCallPreflightResult result = c->notifier(groupCallProvider).buildPreflight(*group);
      counts = GroupCallPreflightCounts{
          .eligible = int(result.eligibleDevices.size()),
          .offline = int(result.offlineFingerprints.size()),
          .unsupported = int(result.unsupportedFingerprints.size()),
          .exceedsLimit = result.exceedsLimit,
      };
    } catch (...) {
      error = common::describeException(std::current_exception());
    }
    if (self) qt::postToQt(self, [done, counts, error] { done(counts, error); });
  });
}

void CallShellBridge::startGroupCallRoom(std::string groupId, CallPanelDone done) {
  run(
      [groupId](state::Container& c) -> asio::awaitable<void> {
        auto starting = c.notifier(groupCallProvider).startRoomForGroup(groupId);
        co_await std::move(starting);
      },
      std::move(done));
}

void CallShellBridge::acceptIncomingCall() {
  run([](state::Container& c) { return c.notifier(callProvider).acceptIncomingCall(); }, {});
}

void CallShellBridge::declineIncomingCall() {
  run([](state::Container& c) { return c.notifier(callProvider).declineIncomingCall(); }, {});
}

void CallShellBridge::toggleCallMute() {
  if (state::Container* c = _container)
    c->home().post([c] { c->notifier(callProvider).toggleCallMute(); });
}

void CallShellBridge::toggleCallScreenShare(std::optional<bool> enabled,
                                            std::optional<std::string> sourceId) {
  run(
      [enabled, sourceId](state::Container& c) {
        return c.notifier(callProvider).toggleCallScreenShare(enabled, sourceId);
      },
      {});
}

void CallShellBridge::setCallScreenShareQuality(ScreenShareQuality quality) {
  run(
      [quality](state::Container& c) {
        return c.notifier(callProvider).setCallScreenShareQuality(quality);
      },
      {});
}

void CallShellBridge::hangupCall() {
  run([](state::Container& c) { return c.notifier(callProvider).hangupCall(); }, {});
}

void CallShellBridge::clearCallSession() {
  if (state::Container* c = _container)
    c->home().post([c] { c->notifier(callProvider).clearCallSession(); });
}

void CallShellBridge::answerGroupCallInvite(const std::string& roomId, bool accepted) {
  run(
      [roomId, accepted](state::Container& c) {
        return c.notifier(groupCallProvider).answerInvite(roomId, accepted);
      },
      {});
}

void CallShellBridge::toggleGroupCallMute(const std::string& roomId) {
  if (state::Container* c = _container)
    c->home().post([c, roomId] { c->notifier(groupCallProvider).toggleLocalMute(roomId); });
}

void CallShellBridge::toggleGroupCallScreenShare(const std::string&, std::optional<std::string>,
                                                 bool, CallPanelDone done) {
  // The group call service does not share screens yet.
  if (done) done(std::string("Group screen share is not available."));
}

void CallShellBridge::setGroupCallScreenShareQuality(const std::string&, ScreenShareQuality) {}

void CallShellBridge::endGroupCallRoom(const std::string& roomId) {
  run([roomId](state::Container& c) { return c.notifier(groupCallProvider).endRoom(roomId); }, {});
}

void CallShellBridge::leaveGroupCallRoom(const std::string& roomId) {
  run([roomId](state::Container& c) { return c.notifier(groupCallProvider).leaveRoom(roomId); },
      {});
}

void CallShellBridge::listScreenShareSources(
    std::function<void(std::vector<ScreenShareSource>, std::optional<std::string>)> done) {
  QPointer<QObject> self(this);
  // Listing asks the X server; neither the Qt thread nor the core loop waits for it.
  std::thread([self, done] {
    std::vector<ScreenShareSource> sources;
    std::optional<std::string> error;
    try {
      const platform::capture::CaptureProvider provider(
          platform::capture::CaptureProvider::optionsFromEnvironment());
      for (const auto& source : provider.listSources())
        sources.push_back(
            {source.id, source.name, source.kind == platform::capture::CaptureSourceKind::window});
    } catch (...) {
      error = common::describeException(std::current_exception());
    }
    if (self) qt::postToQt(self, [done, sources, error] { done(sources, error); });
  }).detach();
}

void CallShellBridge::showSnack(const std::string& text) {
  if (_showSnack) _showSnack(text);
}

void CallShellBridge::showPlainSnack(const std::string& text) {
  if (_showSnack) _showSnack(text);
}

}  // namespace zt::app
