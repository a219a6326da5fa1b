/*
 * Connects the Qt call views with the state container, which works on its own loop. Watches turn
 * call, room and group state into small values, and publish merges each into one snapshot, drops
 * sinks the snapshot no longer needs and emits snapshotChanged. Commands go the other way, as
 * coroutines through run or as plain posts. Screen frames bypass the snapshot: they pass from a
 * media thread through a locked ScreenFeed into a sink owned here, and a feed must be released
 * before its sink is destroyed.
 */
#include "app/pages/chat/call/call_shell_bridge.h"

#include <QPointer>
#include <mutex>
#include <set>
#include <thread>

#include "app/provider/call/call_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "common/util/logger.h"
#include "platform/capture/capture_provider.h"
#include "platform/media/video_frame_relay.h"
#include "platform/qt/answer_on_qt.h"
#include "platform/qt/media/video_frame_sink.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("Zentrove.CallUI");

// The call as the views read it: its session and whether its media holds the peer's screen.
struct CallOnScreen {
  std::optional<CallSessionState> session{};
  bool hasRemoteScreen = false;
  bool operator==(const CallOnScreen&) const = default;
};

// Whether a screen arrives is not part of CallState, so the notifier is asked for it. Without an
// active session there is nothing to ask about and the flag stays false.
CallOnScreen callOf(state::Container& c, const CallState& s) {
  CallOnScreen out{.session = s.activeSession};
  if (s.activeSession)
    out.hasRemoteScreen = c.notifier(callProvider).hasRemoteScreenShare(s.activeSession->sessionId);
  return out;
}

// Rooms and the ids of those with an arriving screen travel as one value, so the views get both in
// the same change.
struct RoomsOnScreen {
  std::vector<GroupCallRoomState> rooms{};
  std::set<std::string> remoteScreens{};
  bool operator==(const RoomsOnScreen&) const = default;
};

RoomsOnScreen roomsOf(state::Container& c, const GroupCallState& s,
                      const GroupScreenFrames& screens) {
  RoomsOnScreen out{.rooms = s.roomsById.rooms()};
  // isLive is tested first, so a room that is not live gets no entry, whatever the screen source
  // would say.
  for (const GroupCallRoomState& room : out.rooms)
    if (room.isLive() && screens.has(c, room.roomId)) out.remoteScreens.insert(room.roomId);
  return out;
}

// The group call service's own screens.
GroupScreenFrames serviceGroupScreens() {
  return {.has =
              [](state::Container& c, const std::string& roomId) {
                return c.notifier(groupCallProvider).hasRemoteScreenShare(roomId);
              },
          .attach =
              [](state::Container& c, const std::string& roomId, RemoteScreenFrames frames) {
                // An empty frames function is a valid argument: publish passes one to take a sink
                // off a room.
                c.notifier(groupCallProvider).remoteShareFrames(roomId)->setSink(std::move(frames));
              }};
}

// Keeps ids and names only, so a change to other parts of a group gives an equal map.
std::map<std::string, std::string> groupNamesOf(const GroupState& s) {
  std::map<std::string, std::string> out;
  for (const auto& [id, group] : s.groups) out.emplace(id, group.name);
  return out;
}

// Turns a failure into the text for the panel and logs it. Rethrowing is how the type held by the
// exception_ptr is told apart.
std::string failedRequest(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const GroupCallStateError& e) {
    // Written for the user (the second claimant's "... is already sharing the screen."), so
    // shown as it is rather than as a bare "Bad state".
    kLog.warning("A call request failed", e.what());
    return e.text();
  } catch (...) {
    std::string error = common::describeException(failure);
    kLog.warning("A call request failed", error);
    return error;
  }
}

}  // namespace

// What a media peer's streaming thread feeds: the sink, until the bridge lets go of it.
struct ScreenFeed {
  // Guards sink, which the Qt side clears while a streaming thread may be using it.
  std::mutex mutex;
  // Not owned: the sink belongs to the bridge's Screen entry. Null means frames are dropped.
  qt::VideoFrameSink* sink = nullptr;
};

namespace {

// Before a sink goes: the feeding thread sees it cleared first.
void release(ScreenFeed& feed) {
  // Waits for a frame that is just being offered. Once this returns, no feeding thread is inside
  // the sink and the caller may destroy it.
  std::lock_guard lock(feed.mutex);
  feed.sink = nullptr;
}

// The returned function shares ownership of the feed, so it may outlive the bridge's entry. A
// frame that comes late then finds a null sink instead of a destroyed one.
RemoteScreenFrames feeding(std::shared_ptr<ScreenFeed> feed) {
  return [feed](std::shared_ptr<const platform::media::VideoFrame> frame) {
    // Held during the whole offer and not just while the pointer is read; otherwise the sink could
    // go in between.
    std::lock_guard lock(feed->mutex);
    if (feed->sink && frame)
      feed->sink->offerRgbaFrame(frame->width, frame->height, frame->rgba.data(), frame);
  };
}

}  // namespace

CallShellBridge::CallShellBridge(state::Container& container,
                                 std::function<void(const std::string&)> showSnack, QObject* parent,
                                 GroupScreenFrames groupScreens)
    : CallShellPort(parent),
      _container(&container),
      _showSnack(std::move(showSnack)),
      _groupScreenFrames(std::move(groupScreens)) {
  // Only "has" is tested, and the default replaces the whole pair. A caller with its own source
  // must therefore supply both functions.
  if (!_groupScreenFrames.has) _groupScreenFrames = serviceGroupScreens();
  const platform::CallbackTarget target = qt::qtTarget(this);
  // The selectors and the first read capture this pointer instead of the bridge, so they need
  // nothing from the Qt object.
  state::Container* c = _container;
  // Each of the three watches writes only its own snapshot fields, so one change leaves what the
  // others delivered untouched.
  _subscriptions.push_back(_container->watch(
      callProvider, [c](const CallState& s) { return callOf(*c, s); },
      [this](const CallOnScreen& call) {
        publish([call](CallShellSnapshot& out) {
          out.session = call.session;
          out.callHasRemoteScreen = call.hasRemoteScreen;
        });
      },
      target));
  const GroupScreenFrames screens = _groupScreenFrames;
  _subscriptions.push_back(_container->watch(
      groupCallProvider, [c, screens](const GroupCallState& s) { return roomsOf(*c, s, screens); },
      [this](const RoomsOnScreen& rooms) {
        publish([rooms](CallShellSnapshot& out) {
          out.rooms = rooms.rooms;
          out.remoteScreenRooms = rooms.remoteScreens;
        });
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
  // The first values are gathered on the container's loop and then carried to the Qt thread as one
  // finished snapshot.
  _container->home().post([c, self, screens] {
    CallShellSnapshot now;
    // Every read is guarded by itself. If the group state throws, for example, groups stays empty
    // while the session and the rooms are still delivered.
    auto read = [](auto fill) {
      try {
        fill();
      } catch (...) {
        kLog.warning("A call state is missing",
                     common::describeException(std::current_exception()));
      }
    };
    read([&] {
      const CallOnScreen call = callOf(*c, *c->snapshot(callProvider));
      now.session = call.session;
      now.callHasRemoteScreen = call.hasRemoteScreen;
    });
    read([&] {
      RoomsOnScreen rooms = roomsOf(*c, *c->snapshot(groupCallProvider), screens);
      now.rooms = std::move(rooms.rooms);
      now.remoteScreenRooms = std::move(rooms.remoteScreens);
    });
    read([&] { now.groups = groupNamesOf(*c->snapshot(groupProvider)); });
    // No watch covers the fingerprint: it is read this once and keeps its value in the snapshot.
    read([&] { now.selfFingerprint = c->read(deviceFullInfoProvider).fingerprint; });
    if (!self) return;
    qt::postToQt(self, [self, now = std::move(now)] {
      // The bridge may have gone while this was queued. The pointer is then null, the cast gives
      // null as well and the values are dropped.
      if (auto* bridge = qobject_cast<CallShellBridge*>(self.data()))
        bridge->publish([now](CallShellSnapshot& out) { out = now; });
    });
  });
}

CallShellBridge::~CallShellBridge() {
  // Harmless after an earlier detach: the lists are empty by then and the pointer is already null.
  detach();
}

// Cuts the bridge off from the container for good. Subscriptions go first, and the null pointer
// turns later commands into no-ops. Sink pointers handed out earlier are invalid afterwards.
void CallShellBridge::detach() {
  _subscriptions.clear();
  _container = nullptr;
  for (auto* screens : {&_screens, &_groupScreens}) {
    // All feeds are released before clear() destroys the sinks they point to.
    for (auto& [id, screen] : *screens) release(*screen.feed);
    screens->clear();
  }
}

// Applies one change, prunes the sinks against the new snapshot and only then signals. With a sink
// for session "a", a change to session "b" releases and erases it before any view hears of "b".
void CallShellBridge::publish(std::function<void(CallShellSnapshot&)> change) {
  change(_snapshot);
  // A sink outlives its call only until the next change.
  for (auto it = _screens.begin(); it != _screens.end();) {
    // The id alone decides, so a session that changes in other ways keeps its sink and the picture
    // continues.
    if (_snapshot.session && _snapshot.session->sessionId == it->first) {
      ++it;
      continue;
    }
    release(*it->second.feed);
    // erase returns the next entry; advancing the erased iterator would be undefined.
    it = _screens.erase(it);
  }
  // A room's sink lasts while its screen arrives here.
  for (auto it = _groupScreens.begin(); it != _groupScreens.end();) {
    if (_snapshot.remoteScreenRooms.contains(it->first)) {
      ++it;
      continue;
    }
    release(*it->second.feed);
    // After detach there is no container left to tell, and releasing the feed has already stopped
    // the frames.
    if (state::Container* c = _container)
      c->home().post([c, screens = _groupScreenFrames, roomId = it->first] {
        // The empty function replaces ours as the room's receiver. Call sinks have no such step:
        // their receiver stays with the peer and drops frames on the null sink.
        screens.attach(*c, roomId, {});
      });
    it = _groupScreens.erase(it);
  }
  emit snapshotChanged();
}

// Common path of the commands that wait for a coroutine. The work runs on the container, a failure
// is put into words by failedRequest, and done is answered on the Qt side for as long as the
// bridge exists.
void CallShellBridge::run(std::function<asio::awaitable<void>(state::Container&)> work,
                          CallPanelDone done) {
  state::Container* c = _container;
  // After detach the request is dropped and done is not called.
  if (!c) return;
  c->spawnDetached(qt::answerOnQt([c, work = std::move(work)] { return work(*c); },
                                  QPointer<QObject>(this), std::move(done), failedRequest));
}

// Returns the sink at once and connects it later on the container's loop, so it shows nothing
// until frames arrive. The bridge owns it; callers must not delete or keep it beyond the session.
platform::qt::VideoFrameSink* CallShellBridge::remoteScreen(const std::string& sessionId) {
  // Repeated calls for a session share one sink, and the peer is not connected again.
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
      // Without a media peer the sink already handed out stays without frames.
      if (!peer) return;
      peer->setVideoFrameSink(feeding(feed));
    } catch (...) {
      kLog.warning("The shared screen is not shown",
                   common::describeException(std::current_exception()));
    }
  });
  return screen.sink.get();
}

platform::qt::VideoFrameSink* CallShellBridge::groupRemoteScreen(const std::string& roomId) {
  if (auto it = _groupScreens.find(roomId); it != _groupScreens.end()) return it->second.sink.get();
  state::Container* c = _container;
  // Unlike a call, a room must already have an arriving screen in the snapshot. A sink made
  // earlier would be removed by the next publish anyway.
  if (!c || !_snapshot.remoteScreenRooms.contains(roomId)) return nullptr;
  Screen& screen = _groupScreens[roomId];
  screen.sink = std::make_unique<qt::VideoFrameSink>();
  screen.feed = std::make_shared<ScreenFeed>();
  screen.feed->sink = screen.sink.get();
  // The receiver is built here and holds the feed itself, so the posted work does not touch the
  // bridge or its map.
  c->home().post([c, screens = _groupScreenFrames, roomId, frames = feeding(screen.feed)] {
    try {
      screens.attach(*c, roomId, frames);
    } catch (...) {
      kLog.warning("The room's shared screen is not shown",
                   common::describeException(std::current_exception()));
    }
  });
  return screen.sink.get();
}

void CallShellBridge::startOutgoingCall(common::Device device, CallPanelDone done) {
  run([device](state::Container& c) { return c.notifier(callProvider).startOutgoingCall(device); },
      std::move(done));
}

// Counts who could join before a room is started. done gets either the counts or an error text,
// not both, and is not called when the bridge is detached or gone.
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
      // Caught below like any other failure, so an unknown group reaches done as an error text.
      if (!group) throw std::runtime_error("Bad state: Group not found.");
      const GroupCallPreflightResult result = c->notifier(groupCallProvider).buildPreflight(*group);
      // Only the list sizes cross to the Qt thread; the devices and fingerprints stay behind.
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
        // run expects a coroutine without a result, so this one awaits the start and lets any
        // value it yields go.
        auto starting = c.notifier(groupCallProvider).startRoomForGroup(groupId);
        co_await std::move(starting);
      },
      std::move(done));
}

void CallShellBridge::acceptIncomingCall() {
  // The empty callback means the view is not told the outcome; it follows the call through the
  // snapshot.
  run([](state::Container& c) { return c.notifier(callProvider).acceptIncomingCall(); }, {});
}

void CallShellBridge::declineIncomingCall() {
  run([](state::Container& c) { return c.notifier(callProvider).declineIncomingCall(); }, {});
}

void CallShellBridge::toggleCallMute() {
  // Muting is a plain call with nothing to await, so it is posted directly instead of going
  // through run.
  if (state::Container* c = _container)
    c->home().post([c] { c->notifier(callProvider).toggleCallMute(); });
}

// Both optionals are handed on as given, so what an absent one means is left to the call service.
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
  // Once the state has no active session, the call watch publishes that and publish drops the
  // call's sink.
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

void CallShellBridge::toggleGroupCallScreenShare(const std::string& roomId,
                                                 std::optional<std::string> sourceId, bool enabled,
                                                 CallPanelDone done) {
  run(
      [roomId, sourceId, enabled](state::Container& c) {
        // The service takes enabled before sourceId, the reverse of this method's own parameters.
        return c.notifier(groupCallProvider).toggleScreenShare(roomId, enabled, sourceId);
      },
      std::move(done));
}

void CallShellBridge::setGroupCallScreenShareQuality(const std::string& roomId,
                                                     ScreenShareQuality quality) {
  run(
      [roomId, quality](state::Container& c) {
        return c.notifier(groupCallProvider).setScreenShareQuality(roomId, quality);
      },
      {});
}

void CallShellBridge::endGroupCallRoom(const std::string& roomId) {
  run([roomId](state::Container& c) { return c.notifier(groupCallProvider).endRoom(roomId); }, {});
}

void CallShellBridge::leaveGroupCallRoom(const std::string& roomId) {
  run([roomId](state::Container& c) { return c.notifier(groupCallProvider).leaveRoom(roomId); },
      {});
}

void CallShellBridge::listScreenShareSources(
    std::function<void(std::vector<ScreenShareSource>, std::optional<std::string>)> done) {
  // Neither the thread nor its answer uses the container, so listing still works after detach. The
  // guarded pointer covers a bridge destroyed while the listing runs.
  QPointer<QObject> self(this);
  // Listing asks the X server; neither the Qt thread nor the core loop waits for it.
  std::thread([self, done] {
    std::vector<ScreenShareSource> sources;
    std::optional<std::string> error;
    try {
      // Built anew inside the thread for each listing, so concurrent listings share no provider.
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
  // Without a callback the text is dropped. showPlainSnack ends in the same callback, so both look
  // alike here.
  if (_showSnack) _showSnack(text);
}

void CallShellBridge::showPlainSnack(const std::string& text) {
  if (_showSnack) _showSnack(text);
}

}  // namespace zt::app
