/*
 * Simulates a small network of devices in one process, for tests that drive group calls between
 * them. A test adds nodes, sets their switches and calls start(), which gives each node a service
 * wired to one NodeParts object. When a service sends, its control service calls deliver(), which
 * records the message, applies any failure set for the target, and otherwise decodes the JSON and
 * awaits the matching receive method there. Clock and timers stand still until the test moves
 * them, so settle() can run the loop until no work is left and the outcome can then be checked.
 */
#pragma once
// Several devices' group call services on one loop, their messages handed straight to the
// addressed device's service (the routes' checks are tested on their own). A device can be
// made unreachable or answer with an HTTP status; every message sent is recorded.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/provider/call/call_activity.h"
#include "app/provider/call/call_clock.h"
#include "app/provider/call/screen_capture_source.h"
#include "app/provider/group_call/group_audio_mesh.h"
#include "app/provider/group_call/group_call_control_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "common/model/protocol_version.h"
#include "platform/capture/capture_provider.h"
#include "platform/http/http_error.h"
#include "platform/json/mapper.h"
#include "platform/media/audio_io.h"

namespace zt::app::testing {

namespace asio = boost::asio;
using platform::json::Json;

// Recorded before the outcome is known, so a message that ended in an error is listed as well.
struct SentMessage {
  common::ApiRoute route;
  std::string from;
  std::string to;
  Json body;
};

class GroupCallLan;

// A peer connection that records what it was asked and whose events the test fires.
class FakePeer final : public platform::media::MediaPeer {
 public:
  std::string remote;
  // Handed over by createPeer; the test calls these to play the remote side or the connection.
  platform::media::MediaPeerEvents events;
  std::vector<std::string> log;
  std::string state = "new";
  bool muted = false;
  bool closed = false;
  int offers = 0;
  std::shared_ptr<platform::media::VideoSource> video;
  platform::media::VideoEncoding encoding;
  platform::media::VideoFrameSink frames;

  // Numbers the offers per peer, so a repeated offer has a different SDP: the first carries the
  // tag offer-1, the next offer-2.
  asio::awaitable<platform::media::SessionDescription> createOffer() override {
    log.push_back("offer");
    co_return platform::media::SessionDescription{"offer",
                                                  sdp("offer-" + std::to_string(++offers))};
  }
  asio::awaitable<platform::media::SessionDescription> createAnswer() override {
    log.push_back("answer");
    co_return platform::media::SessionDescription{"answer", sdp("answer")};
  }
  asio::awaitable<void> setRemoteDescription(platform::media::SessionDescription d) override {
    log.push_back("remote " + d.type);
    co_return;
  }
  asio::awaitable<void> addIceCandidate(platform::media::IceCandidate c) override {
    log.push_back("candidate " + c.candidate);
    co_return;
  }
  void setAudioMuted(bool m) override { muted = m; }
  bool audioMuted() const override { return muted; }
  // A null source means the video is taken away, which the log shows as "video off".
  void setVideoSource(std::shared_ptr<platform::media::VideoSource> source) override {
    log.push_back(source ? "video on" : "video off");
    video = std::move(source);
  }
  void setVideoEncoding(platform::media::VideoEncoding e) override { encoding = e; }
  platform::media::VideoEncoding videoEncoding() const override { return encoding; }
  void setVideoFrameSink(platform::media::VideoFrameSink sink) override {
    frames = std::move(sink);
  }
  std::string connectionState() const override { return state; }
  // Only sets the flag: the state stays as it was and no event fires, so a test that wants one
  // calls report().
  void close() override { closed = true; }

  // Audio and video sections, as the real peers make them.
  static std::string sdp(const std::string& tag) {
    return "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
           "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=x-tag:" +
           tag + "\r\n";
  }
  // The state is stored before the callback runs, so a handler that asks connectionState() gets
  // the new value. A peer without a handler just keeps the state.
  void report(std::string s) {
    state = s;
    if (events.onConnectionState) events.onConnectionState(std::move(s));
  }
};

// A timer the test runs out by hand.
struct FakeTimerEntry {
  std::chrono::milliseconds delay;
  std::function<void()> fire;
  // Set when the owner drops the timer and also when fireTimers() runs it, so it means "no longer
  // pending" rather than only "called off".
  bool cancelled = false;
};
class FakeTimer final : public CallTimer {
 public:
  explicit FakeTimer(std::shared_ptr<FakeTimerEntry> entry) : _entry(std::move(entry)) {}
  // Destroying the handle is the way to cancel. The entry itself lives on in the node's timers
  // list, which shares it, so fireTimers() can still look at it and skip it.
  ~FakeTimer() override { _entry->cancelled = true; }

 private:
  std::shared_ptr<FakeTimerEntry> _entry;
};

struct LanNode {
  common::Device device;
  // Added to the shared clock for this node only: with 5000 it reads 1'700'000'005'000 while the
  // others read 1'700'000'000'000.
  std::int64_t clockOffset = 0;
  std::vector<GroupCallSystemMessage> messages;
  // One entry per successful store() call, each holding the complete list that was passed in.
  std::vector<std::vector<Json>> writes;
  // What load() hands to a new service. A test fills it before start(), and restart() replaces it
  // with the last write.
  std::vector<Json> stored;
  bool failWrites = false;
  // Shared with the node's one-to-one calls, which the tests stand in for.
  std::shared_ptr<CallActivity> activity = std::make_shared<CallActivity>();
  std::unique_ptr<GroupCallService> service;
  std::shared_ptr<GroupCallControlService> control;
  std::shared_ptr<GroupAudioMesh> mesh;
  bool microphoneFails = false;
  bool captureFails = false;
  bool captureEmpty = false;  // the capture gives no video
  // Each capture opened, as "<source id or default>@<quality>".
  std::vector<std::string> captures;
  // Every peer made, by remote fingerprint, oldest first.
  std::map<std::string, std::vector<std::shared_ptr<FakePeer>>> peers;
  // With real media: the webrtcbin peers instead (a peer made twice at once is closed again).
  std::map<std::string, std::vector<std::shared_ptr<platform::media::MediaPeer>>> mediaPeers;
  std::vector<std::string> meshLog;  // offers started and pauses, in order
  std::vector<std::shared_ptr<FakeTimerEntry>> timers;

  // The newest peer for that remote, which matters after a reconnect has made a second one. Throws
  // std::out_of_range when none was ever made.
  FakePeer& peer(const std::string& remote) { return *peers.at(remote).back(); }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
  }
  const GroupCallRoomState* room(const std::string& id) const {
    return service->state().roomsById.find(id);
  }
};

class GroupCallLan {
 public:
  // Declared before nodes, so it is destroyed after them and the services never outlive the loop
  // they run on.
  asio::io_context io;
  // Nothing here advances it; a test that needs time to pass changes it.
  std::int64_t clock = 1'700'000'000'000;
  std::vector<SentMessage> sent;
  // Fingerprint: an HTTP status it answers with (0: unreachable).
  std::map<std::string, int> failing;
  // Target -> the JSON body of a 409 it answers, as the routes answer a state error.
  std::map<std::string, std::string> refusing;
  // Called after a message was handled by its target and before the sender sees the result.
  std::function<void(const SentMessage&)> afterDelivery;
  bool chinese = false;
  std::map<std::string, LanNode> nodes;
  // Affects the nearby list alone. A message addressed to such a device is still delivered unless
  // failing has an entry for it too.
  std::vector<std::string> offline;  // not in anybody's nearby list
  std::optional<Group> group;
  // Read when a node's service is built, so set it before start(); a later change reaches a node
  // only through restart().
  bool withMesh = false;
  // Real webrtcbin peers on loopback ICE, a tone as every microphone and a 1280x720 test source
  // as the screen. Their timers keep the loop busy: pump it (pumpUntil), never settle().
  bool realMedia = false;
  std::shared_ptr<const platform::capture::CaptureProvider> capture =
      std::make_shared<const platform::capture::CaptureProvider>(
          platform::capture::CaptureProviderOptions{.listX11 = false,
                                                    .testSources = {{1280, 720}}});

  // Runs the loop in slices of 20 ms and tests the condition between them, so it may overshoot the
  // limit by about one slice. With no work pending, run_for() returns early and the loop just
  // spins until the limit.
  template <typename Done>
  bool pumpUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      // A slice that used up all work leaves the context stopped, and the next run_for() would do
      // nothing.
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    // Asked once more so that a condition met during the last slice still counts.
    return done();
  }
  // Runs `work` to its end while pumping; false when it did not end within the limit.
  bool finish(asio::awaitable<void> work,
              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Held by shared_ptr because the work can outlast this call: after a timeout the completion
    // handler may still run in a later pump, when locals captured by reference would be gone.
    auto done = std::make_shared<bool>(false);
    auto failure = std::make_shared<std::exception_ptr>();
    asio::co_spawn(io, std::move(work), [done, failure](std::exception_ptr e) {
      *failure = e;
      *done = true;
    });
    const bool finished = pumpUntil([done] { return *done; }, limit);
    // An error in the work is rethrown to the test; a timeout throws nothing and shows only as
    // false.
    if (*failure) std::rethrow_exception(*failure);
    return finished;
  }

  // Runs out every live timer of that length, on every device.
  void fireTimers(std::chrono::milliseconds delay) {
    for (auto& [f, node] : nodes) {
      // Iterates over a copy, because a callback may start a timer and so grow node.timers,
      // invalidating the iterators. A timer this node starts that way waits for the next call,
      // even with the same delay.
      const auto timers = node.timers;
      for (const auto& t : timers) {
        // Checked as each entry is reached, so a timer dropped by an earlier callback in this pass
        // does not fire.
        if (!t->cancelled && t->delay == delay) {
          // Marked first, so the entry counts as spent while its callback runs and in later calls.
          t->cancelled = true;
          t->fire();
        }
      }
    }
    // Callbacks may only queue coroutines on the loop; this carries them out before the test looks
    // at the result.
    settle();
  }

  // The number n becomes the last part of the IP, so each device should get its own. The returned
  // reference stays valid as more devices are added, because std::map does not move its elements.
  // No service exists until start().
  LanNode& add(const std::string& fingerprint, std::string alias, int n) {
    LanNode& node = nodes[fingerprint];
    node.device.fingerprint = fingerprint;
    node.device.alias = std::move(alias);
    node.device.ip = "10.200.0." + std::to_string(n);
    node.device.port = 53317;
    node.device.version = std::string(common::kProtocolVersion);
    return node;
  }
  // Builds every node's service (after the test has put stored rooms in place).
  void start() {
    for (auto& [fingerprint, node] : nodes) {
      // Nodes already running are left alone, so start() can be called again after adding devices.
      if (!node.service) make(node);
    }
    settle();
  }
  // Plays an app restart: memory is lost and only what was written survives. The old service is
  // destroyed before the new one is built, so the two never exist side by side.
  void restart(const std::string& fingerprint) {
    LanNode& node = nodes.at(fingerprint);
    node.service.reset();
    node.messages.clear();
    // Only the newest write counts: after writes A and then B the new service loads B. If nothing
    // was written, it loads the same stored rooms as before.
    if (!node.writes.empty()) node.stored = node.writes.back();
    node.peers.clear();
    make(node);
    settle();
  }
  GroupCallService& service(const std::string& fingerprint) {
    return *nodes.at(fingerprint).service;
  }

  template <typename T>
  T run(asio::awaitable<T> work) {
    // Filled only on success. The completion handler refers to these locals, which works because
    // the work has to finish within the settle() below.
    std::optional<T> value;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T v) {
      failure = e;
      if (!e) value = std::move(v);
    });
    settle();
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
  void run(asio::awaitable<void> work) {
    std::exception_ptr failure;
    // Tells work that ended without error from work that never ended, since failure is empty in
    // both cases.
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    settle();
    if (failure) std::rethrow_exception(failure);
    EXPECT_TRUE(done);
  }
  // The restart comes first because the previous run() left the context stopped. run() then
  // returns only when no handler or pending operation remains.
  void settle() {
    io.restart();
    io.run();
  }

  std::vector<SentMessage> sentOn(common::ApiRoute route) const {
    std::vector<SentMessage> out;
    for (const auto& m : sent) {
      if (m.route == route) out.push_back(m);
    }
    return out;
  }
  // In sending order and with repeats: a device that was sent the same route twice appears twice.
  std::vector<std::string> receiversOf(common::ApiRoute route) const {
    std::vector<std::string> out;
    for (const auto& m : sentOn(route)) out.push_back(m.to);
    return out;
  }

 private:
  // Lists the others in fingerprint order, the order of the map, including devices whose service
  // is not built yet.
  std::vector<common::Device> nearbyFor(const std::string& self) const {
    std::vector<common::Device> devices;
    for (const auto& [fingerprint, node] : nodes) {
      if (fingerprint == self) continue;
      if (std::find(offline.begin(), offline.end(), fingerprint) != offline.end()) continue;
      devices.push_back(node.device);
    }
    return devices;
  }

  // Parameters are taken by value so that the coroutine frame owns them; references could dangle
  // once it suspends. Whatever it throws reaches the sending control service as the result of its
  // post.
  asio::awaitable<void> deliver(std::string from, common::ApiRoute route, common::Device target,
                                Json body) {
    using common::ApiRoute;
    const SentMessage message{route, from, target.fingerprint, body};
    // Comes before the failure checks, so tests can count attempts to unreachable devices too.
    sent.push_back(message);
    if (route == common::ApiRoute::groupCallMediaOffer) {
      // Goes to the sender's log, where it interleaves with that node's pauses and shows how its
      // offers were spaced.
      nodes.at(from).meshLog.push_back("offer " + target.fingerprint);
    }
    // Looked up before refusing, so a device in both maps answers with its failing entry. With 0
    // the sender gets a connection error, with 503 an HTTP error carrying 503; in both cases the
    // target's service sees nothing.
    if (auto f = failing.find(target.fingerprint); f != failing.end()) {
      if (f->second == 0) throw platform::http::ConnectionError("connection refused");
      throw platform::http::HttpStatusError(f->second, "{}", "http://peer");
    }
    if (auto r = refusing.find(target.fingerprint); r != refusing.end()) {
      throw platform::http::HttpStatusError(409, r->second, "http://peer");
    }
    auto found = nodes.find(target.fingerprint);
    // A device that is unknown or not started swallows the message: the sender sees success and
    // afterDelivery is not called.
    if (found == nodes.end() || !found->second.service) co_return;
    // This reference is used across a co_await, so the target must not be restarted while it is
    // handling a message.
    GroupCallService& to = *found->second.service;
    // Calls the receive method directly, so an exception from it passes to the sender unchanged
    // instead of as an HTTP status. A new route needs a case here; without one it counts as
    // delivered but no service gets it.
    switch (route) {
      case ApiRoute::groupCallInvite:
        co_await to.receiveInvite(platform::json::fromJson<GroupCallInviteDto>(body));
        break;
      case ApiRoute::groupCallInviteAnswer:
        co_await to.receiveInviteAnswer(platform::json::fromJson<GroupCallInviteAnswerDto>(body));
        break;
      case ApiRoute::groupCallRoomSync:
        co_await to.receiveRoomSync(platform::json::fromJson<GroupCallRoomSyncDto>(body));
        break;
      case ApiRoute::groupCallLeave:
        co_await to.receiveLeave(platform::json::fromJson<GroupCallLeaveDto>(body));
        break;
      case ApiRoute::groupCallEnd:
        co_await to.receiveEnd(platform::json::fromJson<GroupCallEndDto>(body));
        break;
      case ApiRoute::groupCallScreenClaim:
        co_await to.receiveScreenClaim(platform::json::fromJson<GroupCallScreenClaimDto>(body));
        break;
      case ApiRoute::groupCallScreenRelease:
        co_await to.receiveScreenRelease(platform::json::fromJson<GroupCallScreenReleaseDto>(body));
        break;
      case ApiRoute::groupCallMediaOffer:
        co_await to.receiveMediaOffer(platform::json::fromJson<GroupCallMediaOfferDto>(body));
        break;
      case ApiRoute::groupCallMediaAnswer:
        co_await to.receiveMediaAnswer(platform::json::fromJson<GroupCallMediaAnswerDto>(body));
        break;
      case ApiRoute::groupCallMediaCandidate:
        co_await to.receiveMediaCandidate(
            platform::json::fromJson<GroupCallMediaCandidateDto>(body));
        break;
      default:
        break;
    }
    // Runs only when the receive method returned normally. State changed here is in place before
    // the sender continues, which lets a test slip an event between delivery and reply.
    if (afterDelivery) afterDelivery(message);
  }

  void make(LanNode& node) {
    const std::string self = node.device.fingerprint;
    // The callback keeps the node's fingerprint by value and the lan by pointer, so the lan must
    // stay where it is while services exist.
    node.control = std::make_shared<GroupCallControlService>(
        [this, self](common::ApiRoute route, common::Device target, Json body) {
          return deliver(self, route, std::move(target), std::move(body));
        });
    // One object fills every role, so the service and the mesh share the same clock, timers and
    // switches.
    auto parts = std::make_shared<NodeParts>(*this, node);
    node.service = std::make_unique<GroupCallService>(GroupCallServiceParts{
        .host = parts,
        .clock = parts,
        .store = parts,
        .control = node.control,
        .activity = node.activity,
    });
    if (!withMesh) return;
    // The two refer to each other: the mesh needs a finished service in its constructor, so the
    // service learns of the mesh only afterwards through setMedia().
    node.mesh = std::make_shared<GroupAudioMesh>(*node.service, GroupAudioMeshParts{
                                                                    .control = node.control,
                                                                    .peers = parts,
                                                                    .clock = parts,
                                                                    .screenCapture = parts,
                                                                });
    node.service->setMedia(node.mesh);
  }

  // One device's outside world: the lan's devices and group, its clock and loop, its store,
  // its fake (or real) peers and capture.
  struct NodeParts final : GroupCallHost,
                           GroupCallRoomStore,
                           CallClock,
                           GroupCallPeers,
                           ScreenCapture {
    // Holds plain references, which is sound as long as the node stays in the map; it is kept
    // alive by the parts structs that share it.
    NodeParts(GroupCallLan& l, LanNode& n) : lan(l), node(n) {}

    common::Device ownDevice() override { return node.device; }
    std::vector<common::Device> nearbyDevices() override {
      return lan.nearbyFor(node.device.fingerprint);
    }
    std::optional<Group> findGroup(const std::string& id) override {
      if (lan.group && lan.group->id == id) return lan.group;
      return std::nullopt;
    }
    asio::awaitable<void> addSystemMessage(GroupCallSystemMessage m) override {
      node.messages.push_back(std::move(m));
      co_return;
    }
    bool chinese() override { return lan.chinese; }

    std::vector<Json> load() override { return node.stored; }
    asio::awaitable<void> store(std::vector<Json> rooms) override {
      // Throws before anything is recorded, so a failed write leaves the last good one for
      // restart() to load.
      if (node.failWrites) throw std::runtime_error("disk full");
      node.writes.push_back(rooms);
      co_return;
    }

    std::int64_t now() override { return lan.clock + node.clockOffset; }
    // Nothing is scheduled on the loop, so a pending timer does not keep settle() from returning.
    // Entries stay in the list after they are spent.
    std::unique_ptr<CallTimer> startTimer(std::chrono::milliseconds delay,
                                          std::function<void()> fire) override {
      auto entry = std::make_shared<FakeTimerEntry>(FakeTimerEntry{delay, std::move(fire)});
      node.timers.push_back(entry);
      return std::make_unique<FakeTimer>(entry);
    }
    void spawn(asio::awaitable<void> work) override {
      // With detached, an exception that leaves the work is dropped; a test sees such a failure
      // only through its effects.
      asio::co_spawn(lan.io, std::move(work), asio::detached);
    }
    asio::awaitable<void> pause(std::chrono::milliseconds delay) override {
      // Does not wait for the delay: it goes to the back of the loop's queue, so handlers already
      // queued run first. The delay only shows in the log, as "pause 250" for 250 ms.
      co_await asio::post(lan.io, asio::use_awaitable);
      node.meshLog.push_back("pause " + std::to_string(delay.count()));
    }

    std::shared_ptr<platform::media::AudioIO> openAudio(const std::string&) override {
      if (node.microphoneFails) throw std::runtime_error("Permission denied by the user");
      // No audio object is needed: fake peers ignore it and real ones get a tone in createPeer.
      return nullptr;
    }
    asio::awaitable<std::shared_ptr<platform::media::MediaPeer>> createPeer(
        std::shared_ptr<platform::media::AudioIO>, std::string remote,
        platform::media::MediaPeerEvents events) override {
      if (lan.realMedia) {
        platform::media::MediaPeerOptions options;
        options.loopbackIce = true;
        auto creating = platform::media::createMediaPeer(
            lan.io.get_executor(),
            platform::media::AudioIO::tone(440, std::make_shared<platform::media::ToneAnalyser>()),
            std::move(events), options);
        std::shared_ptr<platform::media::MediaPeer> made = co_await std::move(creating);
        // Added once creation has finished, so the list follows the order of completion, not of
        // request.
        node.mediaPeers[remote].push_back(made);
        co_return made;
      }
      auto peer = std::make_shared<FakePeer>();
      peer->remote = remote;
      peer->events = std::move(events);
      node.peers[remote].push_back(peer);
      co_return peer;
    }

    std::shared_ptr<platform::media::VideoSource> open(std::optional<std::string> sourceId,
                                                       ScreenShareQuality quality) override {
      // A failing capture throws before it is logged, whereas an empty one is logged and then
      // returns null, so captures tells the two apart.
      if (node.captureFails)
        throw std::runtime_error("NotSupportedError: no screen or window to capture");
      node.captures.push_back(sourceId.value_or("default") + "@" +
                              std::string(screenShareQualityName(quality)));
      if (node.captureEmpty) return nullptr;
      if (lan.realMedia) return openGroupScreenCapture(lan.capture, sourceId, quality);
      // Never started: the fake peers make no element of it.
      return platform::media::VideoSource::fromDescription("videotestsrc");
    }

    GroupCallLan& lan;
    LanNode& node;
  };
};

}  // namespace zt::app::testing
