// SignalingService: one connection per configured server, the peers each server lists in the
// nearby-device list, and what ends a connection. A fake native core plays the servers; the
// last tests run the built core against loopback test servers, with a core driver process
// offering files to the program's WebRTC receive service and to its receive page on the screen.

#include "app/provider/signaling/signaling_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/core_api/native_core.h"
#include "app/pages/transfer/receive_options_page.h"
#include "app/pages/transfer/receive_page.h"
#include "app/pages/transfer/webrtc_receive_page_vm.h"
#include "app/pages/zentrove_app.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/network/nearby_devices_service.h"
#include "app/provider/network/webrtc/webrtc_receive_service.h"
#include "app/provider/persistence/persistence_provider.h"
#include "app/provider/persistence/settings_keys.h"
#include "app/provider/ui/ui_port_provider.h"
#include "app/widget/dialogs/pin_dialog.h"
#include "app/widget/qt_ui_port.h"
#include "common/model/protocol_version.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/security_context.h"
#include "platform/json/mapper.h"
#include "platform/state/container.h"
#include "tests/e2e/netns/netns_rig.h"
#include "tests/support/log_capture.h"
#include "tests/support/screenshot.h"
#include "tests/support/signaling/test_signaling_server.h"
#include "tests/support/temp_folder.h"

namespace zt::app {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Generated on first use and then shared by the tests in this process; start() hands a copy to
// each persistence service.
const platform::crypto::StoredSecurityContext& identity() {
  static const auto context = platform::crypto::generateSecurityContext();
  return context;
}

// Only the last byte of the id is set, so peer 1 prints as an id ending in 01. An empty token
// stands for the default "sha256.token-<id>", which keeps peers apart without each test naming
// one.
core::ClientInfo peer(std::uint8_t id, std::string alias, std::string token = "",
                      std::optional<core::SignalingDeviceType> type = std::nullopt) {
  core::ClientInfo info;
  info.id[15] = id;
  info.alias = std::move(alias);
  info.version = "2.1";
  info.deviceType = type;
  info.token = token.empty() ? "sha256.token-" + std::to_string(id) : std::move(token);
  return info;
}

// JOINs of `count` distinct peers, each with a token of its own.
void joinMany(platform::StreamSink<core::WsServerMessage>& sink, std::size_t count) {
  // The token is the key a device is listed under, so each peer needs one of its own to count as a
  // separate entry.
  for (std::size_t i = 0; i < count; ++i) {
    core::ClientInfo many = peer(0, "many", "sha256.many-" + std::to_string(i));
    // The index is split over the first two bytes, low byte first. The second gets 1 added, so it
    // is not zero and cannot collide with the ids of peer(): index 0 gives 0 and 1, index 256
    // gives 0 and 2. This holds below 65280 peers, where the second byte would wrap to zero.
    many.id[0] = static_cast<std::uint8_t>(i & 0xff);
    many.id[1] = static_cast<std::uint8_t>((i >> 8) + 1);
    sink.add(core::WsServerJoin{many});
  }
}

// A native core whose connections the test drives: it hands the connection over and feeds
// the server's messages.
class FakeCore : public NativeCoreApi {
 public:
  // The arguments of one webrtcConnect() call, together with the writing end of the stream it
  // returned.
  struct Connection {
    std::string uri;
    core::ProposingClientInfo info;
    std::string privateKey;
    ConnectionCallback onConnection;
    platform::StreamSink<core::WsServerMessage> sink;
  };

  asio::awaitable<core::KeyPair> cryptoGenerateKeyPair() override {
    // Keys are numbered in the order they are asked for, so a test can tell which connection got
    // which: the first pair is private-1 and public-1.
    const int n = ++keyPairs;
    co_return core::KeyPair{"private-" + std::to_string(n), "public-" + std::to_string(n)};
  }
  // The transfer calls are not used here.
  asio::awaitable<RtcReceiveController> webrtcTlSignalingConnectionAcceptOffer(
      const TlSignalingConnection&, std::vector<std::string>, core::WsServerSdpMessage, std::string,
      std::optional<core::ExpectingPublicKey>, std::optional<core::PinConfig>) override {
    // Without a co_await or co_return this is a plain function, so it throws at the call itself
    // and not when the result is awaited. The same goes for the other unused calls below.
    throw std::logic_error("not used");
  }
  asio::awaitable<RtcSendController> webrtcTlSignalingConnectionSendOffer(
      const TlSignalingConnection&, std::vector<std::string>, core::Uuid, std::string,
      std::optional<core::ExpectingPublicKey>, std::optional<core::PinConfig>,
      std::vector<core::RTCFileDto>) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcTlSignalingConnectionUpdateInfo(const TlSignalingConnection&,
                                                              core::AnnouncedClientInfo) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<std::vector<core::RTCFileDto>> webrtcRtcReceiveControllerListenFiles(
      const RtcReceiveController&) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<core::RTCStatus> webrtcRtcReceiveControllerListenStatus(
      const RtcReceiveController&) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<core::RTCFileError> webrtcRtcReceiveControllerListenError(
      const RtcReceiveController&) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<RtcFileReceiver> webrtcRtcReceiveControllerListenReceiving(
      const RtcReceiveController&) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcReceiveControllerDecline(const RtcReceiveController&) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcReceiveControllerSendSelection(const RtcReceiveController&,
                                                                std::vector<std::string>) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcReceiveControllerSendPin(const RtcReceiveController&,
                                                          std::string) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcReceiveControllerSendFileStatus(
      const RtcReceiveController&, core::RTCSendFileResponse) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<std::string> webrtcRtcFileReceiverGetFileId(const RtcFileReceiver&) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<std::vector<std::uint8_t>> webrtcRtcFileReceiverReceive(
      const RtcFileReceiver&) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcFileSenderSend(const RtcFileSender&,
                                                std::vector<std::uint8_t>) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<core::RTCStatus> webrtcRtcSendControllerListenStatus(
      const RtcSendController&) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<core::RTCFileError> webrtcRtcSendControllerListenError(
      const RtcSendController&) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<std::vector<std::string>> webrtcRtcSendControllerListenSelectedFiles(
      const RtcSendController&) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<RtcFileSender> webrtcRtcSendControllerSendFile(const RtcSendController&,
                                                                 std::string) override {
    throw std::logic_error("not used");
  }
  asio::awaitable<void> webrtcRtcSendControllerSendPin(const RtcSendController&,
                                                       std::string) override {
    throw std::logic_error("not used");
  }
  platform::AsyncStream<core::WsServerMessage> webrtcConnect(
      std::string uri, core::ProposingClientInfo info, std::string privateKey,
      ConnectionCallback onConnection) override {
    platform::AsyncStream<core::WsServerMessage> stream;
    // The sink is kept before the stream is handed back, so both ends belong to the same channel.
    // The entries live in a vector: a reference to one of them holds only until the next connect,
    // which is why tests wait for the full number of connections before taking one.
    connections.push_back({std::move(uri), std::move(info), std::move(privateKey),
                           std::move(onConnection), stream.sink()});
    return stream;
  }

  // Hands over connection `index` from another thread, as the core does.
  void handOver(std::size_t index, std::uint64_t handle) {
    // A bare handle with a number and no native object behind it; the number is what the tests
    // recognise the connection by.
    TlSignalingConnection connection(std::make_shared<NativeHandle>(handle, 16, nullptr, nullptr));
    // The entry has to exist already: at() would throw on the new thread, where nothing catches
    // it, and end the process.
    std::thread core([&] { connections.at(index).onConnection(connection); });
    // After the join the callback has returned, but what it queued for the loop only runs once the
    // test polls.
    core.join();
  }

  int keyPairs = 0;
  std::vector<Connection> connections;
};

// The test's own thread drives the loop by polling, so nothing in the services moves between two
// polls and state can be read without locks. A test sets receiveFolder, extraOverrides and onPage
// first, then calls start() once, and then waits with runUntil().
class SignalingServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The loop stops before the container goes, while the objects that pending work refers to
    // still exist. The persistence service is released later still, as a member, because the
    // container only holds a reference to it.
    loop.shutdown();
    container.reset();
  }

  // With takeOffers the program's own offer handler runs and the receive pages it pushes are
  // kept in `pages` (and handed to onPage); otherwise the offers are only noted.
  void start(std::vector<std::string> servers, NativeCoreApi* core, bool takeOffers = false) {
    PersistenceInitOptions options;
    options.executableFolder = _program.path();
    // Only APPDATA gets an answer and other names read as unset, so the settings land in the
    // temporary folder and not in the home of whoever runs the test.
    options.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "APPDATA") return _config.path().string();
      return std::nullopt;
    };
    options.generateSecurityContext = [] { return identity(); };
    persistence = PersistenceService::initialize(std::move(options));
    // Set before the connections start, since the alias is part of what each server is told.
    persistence->settings().setAlias("Tester");
    if (receiveFolder) persistence->settings().setDestination(receiveFolder->string());
    // These replace the providers that would otherwise reach for the real settings, device and
    // core. The persistence service is passed by reference, so it has to outlive the container.
    std::vector<platform::state::Override> overrides{
        persistenceProvider.overrideWithValue(std::ref(*persistence)),
        persistenceWriterProvider.overrideWithValue(PersistenceWriter(loop.executor())),
        deviceRawInfoProvider.overrideWithValue(
            DeviceInfoResult{common::DeviceType::desktop, std::string("Linux")}),
        // A real transfer gets no STUN server: nothing may leave the machine.
        signalingProvider.overrideWith([servers, takeOffers](platform::state::Ref&) {
          return std::make_unique<SignalingService>(
              servers,
              takeOffers ? std::vector<std::string>{} : std::vector<std::string>{"stun:s:5349"});
        }),
        signalingCoreApiProvider.overrideWithValue(core)};
    // The extra overrides are moved out, so they serve one start() only.
    for (platform::state::Override& extra : extraOverrides) overrides.push_back(std::move(extra));
    if (takeOffers) {
      overrides.push_back(webRtcReceivePageProvider.overrideWithValue(
          WebRTCReceiveService::PagePusher([this](std::shared_ptr<WebRTCReceiveService> page) {
            // The page is stored first, so an onPage callback can already rely on `pages`.
            pages.push_back(page);
            if (onPage) onPage(std::move(page));
          })));
    } else {
      overrides.push_back(signalingOfferHandlerProvider.overrideWithValue(
          [this](std::string server, std::vector<std::string> stun,
                 TlSignalingConnection connection, std::string key,
                 core::WsServerSdpMessage offer) -> asio::awaitable<void> {
            // Puts the offer into one line: server, first STUN server, connection number, private
            // key, session. at(0) finds an entry because the list is left empty only with
            // takeOffers, and then this handler is not installed.
            offers.push_back(server + " " + stun.at(0) + " " +
                             std::to_string(connection.handle().number()) + " " + key + " " +
                             offer.sessionId);
            co_return;
          }));
    }
    container = std::make_unique<platform::state::Container>(loop, std::move(overrides));
    // Errors that no caller receives end up here. Tests that expect a clean run check that the
    // list stayed empty, so a swallowed failure still shows.
    container->setErrorHandler([this](std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        errors.push_back(e.what());
      }
    });
    // Nothing connects before this; the action makes the service open its connections.
    container->dispatch(signalingProvider, SetupSignalingConnection());
  }

  // The condition is tested before the first poll and once more after the loop ends, so it runs at
  // least twice and must not depend on being called only once. The thread sleeps only when a poll
  // found nothing to do, which keeps long message queues fast.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (loop.poll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  void settle() {
    // Repeated polls carry out chains where one handler queues the next. There is no sleep, so
    // this does not wait for another thread or a timer; it serves for checks that nothing further
    // happens.
    for (int i = 0; i < 50; ++i) loop.poll();
  }

  // "alias@server" of every signaling device, in list order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& [fingerprint, devices] :
         container->read(nearbyDevicesProvider).signalingDevices) {
      for (const common::Device& d : devices) {
        // Expects the device's first discovery method to be the signaling one; std::get throws if
        // it is another kind.
        const auto& method = std::get<common::SignalingDiscovery>(*d.discoveryMethods.begin());
        out.push_back(d.alias + "@" + method.signalingServer);
      }
    }
    return out;
  }
  // Gives "server#number" for each open connection, the number being the one handed over with the
  // handle.
  std::vector<std::string> connected() {
    std::vector<std::string> out;
    for (const auto& [server, connection] : container->read(signalingProvider).connections) {
      out.push_back(server + "#" + std::to_string(connection.handle().number()));
    }
    return out;
  }

  // Declared before the services that use it, so it is destroyed after them.
  platform::EventLoop loop{"zt-signaling-test"};
  std::unique_ptr<PersistenceService> persistence;
  std::unique_ptr<platform::state::Container> container;
  std::vector<std::string> offers;
  std::vector<std::shared_ptr<WebRTCReceiveService>> pages;
  WebRTCReceiveService::PagePusher onPage;  // gets each page after `pages`
  std::vector<std::string> errors;
  std::optional<std::filesystem::path> receiveFolder;  // the receive settings' destination
  std::vector<platform::state::Override> extraOverrides;

 private:
  zt::testing::TempFolder _program;
  zt::testing::TempFolder _config;
};

// Handles 7 and 8 tell the two connections apart. The steps then change only server a, so whatever
// happens to b's entries would be a leak from one server to the other.
TEST_F(SignalingServiceTest, EachServerGetsItsOwnConnectionAndItsPeersLeaveWithIt) {
  FakeCore core;
  start({"wss://a/v1/ws", "wss://b/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 2; }));
  EXPECT_EQ(core.connections[0].uri, "wss://a/v1/ws");
  EXPECT_EQ(core.connections[1].uri, "wss://b/v1/ws");
  EXPECT_NE(core.connections[0].privateKey, core.connections[1].privateKey) << "a key each";
  // The alias comes from the settings and the model and type from the overridden device info,
  // which shows that the announcement is built from the providers.
  EXPECT_EQ(core.connections[0].info,
            (core::ProposingClientInfo{"Tester", std::string(common::kProtocolVersion),
                                       std::string("Linux"), core::SignalingDeviceType::Desktop}));

  core.handOver(0, 7);
  core.handOver(1, 8);
  // Hello carries this device itself and the peers already present. "me" must not appear in the
  // list: three peers here and one JOIN on b make four.
  core.connections[0].sink.add(
      core::WsServerHello{peer(0, "me"), {peer(1, "one"), peer(2, "two"), peer(3, "three")}});
  core.connections[1].sink.add(core::WsServerJoin{peer(4, "four")});
  ASSERT_TRUE(runUntil([&] { return listed().size() == 4; }));
  EXPECT_THAT(connected(), ElementsAre("wss://a/v1/ws#7", "wss://b/v1/ws#8"));
  EXPECT_THAT(listed(), ElementsAre("one@wss://a/v1/ws", "two@wss://a/v1/ws", "three@wss://a/v1/ws",
                                    "four@wss://b/v1/ws"));

  // A LEFT names the peer by its id alone, so the empty alias used to build that id plays no part.
  core.connections[0].sink.add(core::WsServerLeft{peer(2, "").id});
  // An answer and an error change nothing.
  core.connections[0].sink.add(core::WsServerAnswer{{peer(1, "one"), "s", "sdp"}});
  core.connections[0].sink.add(core::WsServerError{404});
  // The count reaches three as soon as the LEFT is handled. settle() then lets the answer and the
  // error run as well before the list is compared.
  ASSERT_TRUE(runUntil([&] { return listed().size() == 3; }));
  settle();
  EXPECT_THAT(listed(),
              ElementsAre("one@wss://a/v1/ws", "three@wss://a/v1/ws", "four@wss://b/v1/ws"));

  // Server a's end takes its connection and its peers; b is untouched; nothing reconnects.
  core.connections[0].sink.close();
  ASSERT_TRUE(runUntil([&] { return connected().size() == 1; }));
  settle();
  EXPECT_THAT(connected(), ElementsAre("wss://b/v1/ws#8"));
  EXPECT_THAT(listed(), ElementsAre("four@wss://b/v1/ws"));
  // Each webrtcConnect() call adds an entry, so two entries after the close mean there was no
  // third attempt.
  EXPECT_EQ(core.connections.size(), 2u);
  // An orderly close is not reported as an error, unlike a stream that fails.
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(SignalingServiceTest, PeersBecomeSignalingDevices) {
  FakeCore core;
  start({"wss://a/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.handOver(0, 1);
  core::ClientInfo typed = peer(9, "phone", "", core::SignalingDeviceType::Mobile);
  typed.deviceModel = "Pixel";
  core.connections[0].sink.add(core::WsServerHello{peer(0, "me"), {peer(1, "plain"), typed}});
  ASSERT_TRUE(runUntil([&] { return listed().size() == 2; }));
  // A reference into the container's state; it is good here because the loop is not polled again
  // before the checks end.
  const auto& groups = container->read(nearbyDevicesProvider).signalingDevices;
  // Devices are grouped by their token, which takes the place of a fingerprint.
  const common::Device& plain = groups.at("sha256.token-1").at(0);
  EXPECT_EQ(plain.signalingId, "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(plain.deviceType, common::DeviceType::desktop) << "no type: a desktop";
  // There is no address to dial for such a device, so port, ip and https hold their "none" values.
  EXPECT_EQ(plain.port, -1);
  EXPECT_FALSE(plain.https);
  EXPECT_EQ(plain.ip, std::nullopt);
  EXPECT_EQ(plain.version, "2.1");
  const common::Device& phone = groups.at("sha256.token-9").at(0);
  EXPECT_EQ(phone.deviceType, common::DeviceType::mobile);
  EXPECT_EQ(phone.deviceModel, "Pixel");
}

TEST_F(SignalingServiceTest, RefusesLanShapedTokensCapsPeersAndReplacesAnUpdatedOne) {
  FakeCore core;
  start({"wss://a/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.handOver(0, 1);
  auto& sink = core.connections[0].sink;
  sink.add(core::WsServerHello{peer(0, "me"), {}});
  // 64 hex digits is the shape of a LAN fingerprint. A peer relayed by a server is refused with
  // such a token, so that it cannot be listed under the identity of a LAN device.
  sink.add(core::WsServerJoin{peer(1, "shadow", std::string(64, 'A'))});
  sink.add(core::WsServerJoin{peer(2, "old")});
  // The same peer with a new token (a fresh time salt) and alias.
  sink.add(core::WsServerUpdate{peer(2, "new", "sha256.renewed")});
  ASSERT_TRUE(
      runUntil([&] { return !listed().empty() && listed().front() == "new@wss://a/v1/ws"; }));
  settle();
  EXPECT_THAT(listed(), ElementsAre("new@wss://a/v1/ws"));

  // "new" already holds one place, so these joins go six past the cap, not five.
  joinMany(sink, kMaxSignalingDevicesPerServer + 5);
  ASSERT_TRUE(runUntil([&] { return listed().size() >= kMaxSignalingDevicesPerServer; }));
  // The wait above ends the moment the cap is reached, possibly with joins still queued. Only
  // after settle() does an exact count prove that the rest were refused.
  settle();
  EXPECT_EQ(listed().size(), kMaxSignalingDevicesPerServer);
}

TEST_F(SignalingServiceTest, JoinsPastTheCapAreLoggedOnceAndCountedWhenTheConnectionEnds) {
  zt::testing::LogCapture log(common::LogLevel::warning);
  FakeCore core;
  start({"wss://a/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.handOver(0, 1);
  auto& sink = core.connections[0].sink;
  sink.add(core::WsServerHello{peer(0, "me"), {}});
  const std::size_t beyond = 1000;
  // Nobody is listed yet, so exactly 1000 of these joins find the list full.
  joinMany(sink, kMaxSignalingDevicesPerServer + beyond);
  ASSERT_TRUE(runUntil([&] { return listed().size() >= kMaxSignalingDevicesPerServer; }));
  settle();
  // A thousand refusals give a single line while the connection is open; a line for each would let
  // a server fill the log.
  EXPECT_EQ(log.count("Ignored signaling peer", "Zentrove.Signaling"), 1u);
  sink.close();
  ASSERT_TRUE(runUntil([&] { return connected().empty(); }));
  settle();
  // The full number is known only at the end, so the summary appears when the connection closes.
  EXPECT_EQ(log.count("Ignored " + std::to_string(beyond) + " signaling peers of wss://a/v1/ws"),
            1u);
  // The first line and the summary together make two; a third would mean that refusals are logged
  // somewhere else as well.
  EXPECT_LE(log.count("Ignored", "Zentrove.Signaling"), 2u);
}

// A native core whose transfers the test drives: each accepted offer gets a controller whose
// status stream and file list the test feeds; declines and PINs are noted.
class OfferCore : public FakeCore {
 public:
  // What the test holds for one accepted offer: the writing ends of its status and file streams,
  // and a note of what the service sent back.
  struct Transfer {
    std::string sessionId;
    platform::StreamSink<core::RTCStatus> status;
    platform::StreamSink<std::vector<core::RTCFileDto>> files;
    std::vector<std::string> pins;
    bool declined = false;
  };

  asio::awaitable<RtcReceiveController> webrtcTlSignalingConnectionAcceptOffer(
      const TlSignalingConnection&, std::vector<std::string>, core::WsServerSdpMessage offer,
      std::string, std::optional<core::ExpectingPublicKey>,
      std::optional<core::PinConfig>) override {
    // The controller's number is 100 plus the position in `transfers`, so the first offer gets
    // 100. of() subtracts the same 100 to find the entry again, and the two must change together.
    const std::uint64_t number = 100 + transfers.size();
    transfers.push_back({offer.sessionId, {}, {}, {}, false});
    co_return RtcReceiveController(std::make_shared<NativeHandle>(number, 16, nullptr, nullptr));
  }
  platform::AsyncStream<core::RTCStatus> webrtcRtcReceiveControllerListenStatus(
      const RtcReceiveController& controller) override {
    platform::AsyncStream<core::RTCStatus> stream;
    // Until the service calls this, the transfer's sink is not joined to the stream it reads, so a
    // test sends statuses only after the page has appeared.
    of(controller).status = stream.sink();
    return stream;
  }
  asio::awaitable<std::vector<core::RTCFileDto>> webrtcRtcReceiveControllerListenFiles(
      const RtcReceiveController& controller) override {
    platform::AsyncStream<std::vector<core::RTCFileDto>> stream;
    of(controller).files = stream.sink();
    // Waits until the test feeds a list or closes the sink. The tests here leave it alone, so
    // their pages stay without files and what they see happens before the file list.
    auto files = co_await stream.next();
    if (!files) throw std::runtime_error("Files channel closed");
    co_return *files;
  }
  asio::awaitable<void> webrtcRtcReceiveControllerDecline(
      const RtcReceiveController& controller) override {
    of(controller).declined = true;
    co_return;
  }
  asio::awaitable<void> webrtcRtcReceiveControllerSendPin(const RtcReceiveController& controller,
                                                          std::string pin) override {
    of(controller).pins.push_back(std::move(pin));
    co_return;
  }

  // Returns a reference into the vector, so it is looked up afresh for each use and not kept
  // across another accepted offer.
  Transfer& of(const RtcReceiveController& controller) {
    return transfers.at(controller.handle().number() - 100);
  }
  void status(std::size_t transfer, core::RTCStatus::Kind kind, std::string error = {}) {
    core::RTCStatus value;
    value.kind = kind;
    value.error = std::move(error);
    transfers.at(transfer).status.add(value);
  }

  std::vector<Transfer> transfers;
};

// The session id names the peer and the attempt, for example session-1-99, so a test can read from
// it which offers of a flood got through.
core::WsServerOffer offerFrom(std::uint8_t peerId, int n) {
  return core::WsServerOffer{{peer(peerId, "peer-" + std::to_string(peerId)),
                              "session-" + std::to_string(peerId) + "-" + std::to_string(n),
                              "sdp"}};
}

// Two limits meet here: one running session per peer, and kMaxIncomingOffers in all. Refusals must
// not open a session, show a page or end the connection.
TEST_F(SignalingServiceTest, AnOfferFloodIsRefusedBeforeAnySessionPastTheCapsInAllAndPerPeer) {
  zt::testing::LogCapture log(common::LogLevel::warning);
  OfferCore core;
  start({"wss://a/v1/ws"}, &core, true);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.handOver(0, 1);
  auto& sink = core.connections[0].sink;
  sink.add(core::WsServerHello{peer(0, "me"), {}});
  // One peer repeating itself, then many peers once each.
  for (int n = 0; n < 50; ++n) sink.add(offerFrom(1, n));
  // These are 58 further peers, after 50 offers of peer 1.
  for (std::uint8_t id = 2; id < 60; ++id) sink.add(offerFrom(id, 0));
  // Messages are handled in the order of the stream, so once this peer is listed the offers before
  // it have been dealt with.
  sink.add(core::WsServerJoin{peer(200, "after")});
  ASSERT_TRUE(runUntil([&] { return listed().size() == 1; }));
  settle();
  // Peer 1 takes one place in spite of 50 offers, which leaves the second place to session-2-0.
  ASSERT_EQ(core.transfers.size(), kMaxIncomingOffers);
  EXPECT_EQ(core.transfers[0].sessionId, "session-1-0");
  EXPECT_EQ(core.transfers[1].sessionId, "session-2-0") << "one session per peer";
  EXPECT_EQ(pages.size(), kMaxIncomingOffers);
  // A flood of refusals is not a flood of log lines.
  EXPECT_LE(log.count("Refused offer", "Zentrove.WebRTCReceive"), 3u);

  // A session that ended gives its slot to the next offer.
  core.transfers[0].status.close();
  // Letting go of the controller is the sign that the session is over. A new offer sent earlier
  // could still meet the old one's limits.
  ASSERT_TRUE(runUntil([&] { return !pages[0]->state().controller; }));
  // Peer 1 was refused 49 times, yet it gets in now: refusals do not count against a peer once its
  // running session has ended.
  sink.add(offerFrom(1, 99));
  ASSERT_TRUE(runUntil([&] { return core.transfers.size() == kMaxIncomingOffers + 1; }));
  EXPECT_EQ(core.transfers.back().sessionId, "session-1-99");
  EXPECT_THAT(connected(), ElementsAre("wss://a/v1/ws#1")) << "refusing ends nothing";
  EXPECT_THAT(errors, IsEmpty());
}

// A screen whose PIN dialog gives the answers of a script, in turn.
class ScriptedPins final : public UiPort {
 public:
  explicit ScriptedPins(std::vector<std::optional<std::string>> answers)
      : _answers(std::move(answers)) {}
  // Answers within the call, with no dialog and no wait. The prompt is recorded first, so its
  // position picks the answer; past the end of the script the answer is empty, the same as a
  // dismissed dialog.
  void askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) override {
    prompts.push_back(prompt.invalidPinShown);
    const std::size_t at = prompts.size() - 1;
    done(at < _answers.size() ? _answers[at] : std::nullopt);
  }
  void showMessage(UiMessageKind, std::string) override {}
  void showWindow() override {}
  void hideWindow() override {}

  std::vector<bool> prompts;  // "invalid PIN" shown, per prompt

 private:
  std::vector<std::optional<std::string>> _answers;
};

// `demands` is how often the sender asks for a PIN; `prompts` holds, for each dialog opened,
// whether it showed the notice of a wrong PIN.
struct PinCase {
  const char* name;
  std::vector<std::optional<std::string>> answers;
  int demands;
  std::vector<std::string> pinsSent;
  std::vector<bool> prompts;
  bool declined;
};

// The program's own offer handler on one server, which relays one offer of peer 1.
class OneOfferTest : public SignalingServiceTest {
 protected:
  // Reports failure through its result, because the ASSERT macros work only in functions returning
  // void. Callers wrap it in ASSERT_TRUE. It calls start(), so overrides have to be set before it.
  bool relayOneOffer() {
    start({"wss://a/v1/ws"}, &core, true);
    if (!runUntil([&] { return core.connections.size() == 1; })) return false;
    core.handOver(0, 1);
    core.connections[0].sink.add(core::WsServerHello{peer(0, "me"), {}});
    core.connections[0].sink.add(offerFrom(1, 0));
    return runUntil([&] { return pages.size() == 1; });
  }
  // A member and not a local, because start() passes on its address and the core has to last until
  // TearDown() has released the container.
  OfferCore core;
};

// Found by GoogleTest through the type's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const PinCase& c, std::ostream* out) {
  *out << c.name;
}

class OfferPinTest : public OneOfferTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(OfferPinTest, TheSendersPinIsAskedOnThePageShownBeforeTheFiles) {
  const PinCase& c = GetParam();
  auto ui = std::make_shared<ScriptedPins>(c.answers);
  // Has to precede relayOneOffer(), which builds the container. The test keeps its own pointer to
  // read the prompts later.
  extraOverrides.push_back(uiPortProvider.overrideWithValue(std::shared_ptr<UiPort>(ui)));
  ASSERT_TRUE(relayOneOffer());
  EXPECT_TRUE(pages[0]->state().files.empty()) << "shown before the file list";
  for (int i = 0; i < c.demands; ++i) {
    // Noted before the demand, so that the wait below recognises a new prompt and is not satisfied
    // by an earlier one.
    const std::size_t answered = ui->prompts.size();
    core.status(0, core::RTCStatus::Kind::PinRequired);
    // The last demand of a case may open no dialog at all, so a decline ends the wait as well.
    ASSERT_TRUE(
        runUntil([&] { return ui->prompts.size() > answered || core.transfers[0].declined; }));
    settle();
  }
  EXPECT_EQ(core.transfers[0].pins, c.pinsSent);
  EXPECT_EQ(ui->prompts, c.prompts);
  EXPECT_EQ(core.transfers[0].declined, c.declined);
  EXPECT_THAT(errors, IsEmpty());
}

// In ThreeWrongThenDeclined the sender demands four times. The first three open dialogs and send
// 1, 2 and 3, with the notice from the second on; the fourth demand declines without asking, so
// answer "4" is never used. A dismissed dialog declines at once and sends no PIN.
INSTANTIATE_TEST_SUITE_P(
    Pins, OfferPinTest,
    ::testing::Values(PinCase{"RightAtOnce", {"4711"}, 1, {"4711"}, {false}, false},
                      PinCase{"ThreeWrongThenDeclined",
                              {"1", "2", "3", "4"},
                              4,
                              {"1", "2", "3"},
                              {false, true, true},
                              true},
                      PinCase{"DismissedDeclines", {std::nullopt}, 1, {}, {false}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OneOfferTest, AFailureBeforeTheFileListEndsThePageWithItsErrorAndFreesTheSlot) {
  ASSERT_TRUE(relayOneOffer());
  // The file list never arrives in this test, so the page has to learn of the failure from the
  // status stream alone.
  core.status(0, core::RTCStatus::Kind::SdpExchanged);
  core.status(0, core::RTCStatus::Kind::Error, "Peer inactive");
  core.transfers[0].status.close();
  ASSERT_TRUE(runUntil([&] { return !pages[0]->state().controller; }));
  const ReceiveOffer shown = pages[0]->receiveOffer();
  // The core's own text reaches the page as it is, and the page does not stay in the waiting
  // state.
  EXPECT_EQ(shown.status, common::SessionStatus::finishedWithErrors);
  EXPECT_EQ(shown.error, "Peer inactive");
  // A slot left taken here would count against later offers, although nothing is running.
  EXPECT_EQ(container->read(incomingOfferSlotsProvider)->running(), 0u);
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(SignalingServiceTest, OffersGoToTheHandlerWithTheConnectionAndAStreamErrorEndsIt) {
  FakeCore core;
  start({"wss://a/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.handOver(0, 5);
  auto& sink = core.connections[0].sink;
  sink.add(core::WsServerHello{peer(0, "me"), {peer(1, "one")}});
  sink.add(core::WsServerOffer{{peer(1, "one"), "session-1", "sdp"}});
  ASSERT_TRUE(runUntil([&] { return offers.size() == 1; }));
  // The key is the one generated for this connection.
  EXPECT_THAT(offers, ElementsAre("wss://a/v1/ws stun:s:5349 5 private-1 session-1"));

  // fail() ends the stream with an exception where close() ends it normally. The connection and
  // its peers go in both cases, but only this one leaves an entry in `errors`.
  sink.fail(std::runtime_error("Connection reset"));
  ASSERT_TRUE(runUntil([&] { return connected().empty() && !errors.empty(); }));
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_THAT(errors, ElementsAre("Connection reset"));
}

// handOver() is never called here. A JOIN before the connection is tolerated, but an offer cannot
// be answered without one, so it ends the stream's handling, and the peer that had joined is not
// left in the list.
TEST_F(SignalingServiceTest, AnOfferBeforeTheConnectionEndsIt) {
  FakeCore core;
  start({"wss://a/v1/ws"}, &core);
  ASSERT_TRUE(runUntil([&] { return core.connections.size() == 1; }));
  core.connections[0].sink.add(core::WsServerJoin{peer(1, "one")});
  core.connections[0].sink.add(core::WsServerOffer{{peer(1, "one"), "s", "sdp"}});
  ASSERT_TRUE(runUntil([&] { return !errors.empty(); }));
  EXPECT_THAT(errors, ElementsAre("An offer came before the connection"));
  EXPECT_THAT(offers, IsEmpty());
  EXPECT_THAT(listed(), IsEmpty());
}

TEST(SignalingDefaults, NoPublicServerUnlessTheBuildNamesOne) {
  EXPECT_THAT(defaultSignalingServers(), IsEmpty());
  EXPECT_THAT(defaultStunServers(), IsEmpty());
  // The length decides between the first two; a signaling token with its dots does not pass
  // either, so the check leaves normal peers alone.
  EXPECT_TRUE(isLanFingerprintShaped(std::string(64, 'f')));
  EXPECT_FALSE(isLanFingerprintShaped(std::string(63, 'f')));
  EXPECT_FALSE(isLanFingerprintShaped("sha256.abc.def.ed25519.sig"));
}

TEST(SignalingStateMapper, WritesHashesAndPrintsTheStateButReadsNoConnection) {
  SignalingState state{{"wss://a/v1/ws", "wss://b/v1/ws"}, {"stun:s:5349"}, {}};
  state.connections.emplace("wss://a/v1/ws", TlSignalingConnection(std::make_shared<NativeHandle>(
                                                 7, 16, nullptr, nullptr)));
  // A connection is written as its handle's number, here 7, in place of an object.
  EXPECT_EQ(platform::json::toJsonText(state),
            R"({"signalingServers":["wss://a/v1/ws","wss://b/v1/ws"],"stunServers":)"
            R"(["stun:s:5349"],"connections":{"wss://a/v1/ws":7}})");
  EXPECT_EQ(platform::json::toString(state),
            "SignalingState(signalingServers: [wss://a/v1/ws, wss://b/v1/ws], stunServers: "
            "[stun:s:5349], connections: {wss://a/v1/ws: TlSignalingConnection(7)})");

  SignalingState same = state;
  EXPECT_EQ(platform::json::hashOf(same), platform::json::hashOf(state));
  SignalingState other = state;
  // Only the handle number differs, 8 in place of 7, and that alone has to change both the hash
  // and the equality.
  other.connections.insert_or_assign(
      "wss://a/v1/ws",
      TlSignalingConnection(std::make_shared<NativeHandle>(8, 16, nullptr, nullptr)));
  EXPECT_NE(platform::json::hashOf(other), platform::json::hashOf(state));
  EXPECT_NE(other, state);

  // Without connections the lists read back; a named connection cannot.
  SignalingState lists{state.signalingServers, state.stunServers, {}};
  EXPECT_EQ(platform::json::fromJsonText<SignalingState>(platform::json::toJsonText(lists)), lists);
  // A number in the text cannot be turned back into a live native connection, so reading refuses
  // it instead of making up a handle.
  EXPECT_THROW(platform::json::fromJsonText<SignalingState>(platform::json::toJsonText(state)),
               platform::json::MappingError);
  // Fails for a different reason: the text has no signalingServers.
  EXPECT_THROW(platform::json::fromJsonText<SignalingState>(R"({"stunServers":[]})"),
               platform::json::MappingError);
}

// A peer device on one server through the built core, consuming its stream on the loop.
asio::awaitable<void> joinAsPeer(NativeCoreApi& api, std::string url, std::string alias) {
  // The parameters are taken by value, so they live in the coroutine itself; the caller's
  // temporaries are gone by the time it resumes. The awaitable is moved into co_await because asio
  // allows it to be awaited only as an rvalue.
  auto generating = api.cryptoGenerateKeyPair();
  const core::KeyPair pair = co_await std::move(generating);
  core::ProposingClientInfo info{std::move(alias), "2.1", std::nullopt, std::nullopt};
  // Held while the stream runs: the core closes a connection nobody holds.
  auto held = std::make_shared<std::optional<TlSignalingConnection>>();
  // The pointer is shared between this coroutine and the callback, so the handle has somewhere to
  // go whenever the core calls back, and it is released once both are done with it.
  ConnectionCallback keep = [held](TlSignalingConnection connection) { *held = connection; };
  auto messages = api.webrtcConnect(url, info, pair.privateKey, keep);
  try {
    // The messages themselves are dropped; reading on merely keeps the peer joined. The loop ends
    // when the server closes, and an error ends it the same way, because the test looks only at
    // the program's side.
    while (co_await messages.next()) {
    }
  } catch (const std::exception&) {
  }
}

TEST_F(SignalingServiceTest, TheBuiltCoreJoinsTwoLoopbackServers) {
  // The core is one object per process and other tests load it too, so whichever test comes first
  // does the loading.
  if (!NativeCore::instance().isInitialized()) {
    NativeCoreLoadOptions options;
    options.firstCandidate = ZT_CORE_LIBRARY_PATH;
    NativeCore::instance().init(options);
  }
  NativeCoreApi& api = NativeCore::instance().api();
  zt::testing::TestSignalingServer first;
  zt::testing::TestSignalingServer second;
  asio::co_spawn(loop.executor(), joinAsPeer(api, first.url(), "peer-one"), asio::detached);
  asio::co_spawn(loop.executor(), joinAsPeer(api, second.url(), "peer-two"), asio::detached);
  // Both peers are in place before the program connects, so it has to learn of them from what each
  // server reports on joining.
  ASSERT_TRUE(runUntil(
      [&] { return first.joinedClients().size() == 1 && second.joinedClients().size() == 1; }));

  start({first.url(), second.url()}, &api);
  ASSERT_TRUE(runUntil([&] { return connected().size() == 2 && listed().size() == 2; }))
      << ::testing::PrintToString(connected()) << ::testing::PrintToString(listed())
      << ::testing::PrintToString(errors);
  // The two servers answer independently, so the order of the list is not fixed.
  EXPECT_THAT(listed(),
              UnorderedElementsAre("peer-one@" + first.url(), "peer-two@" + second.url()));

  first.closeAll();
  ASSERT_TRUE(runUntil([&] { return connected().size() == 1; }));
  settle();
  // rfind() with position 0 is a test for the beginning of the text. The number after "#" comes
  // from the built core and cannot be foreseen.
  EXPECT_EQ(connected().at(0).rfind(second.url() + "#", 0), 0u);
  EXPECT_THAT(listed(), ElementsAre("peer-two@" + second.url()));
  EXPECT_THAT(errors, IsEmpty());
}

// A core driver process; outside a namespace its ICE stays on 127.0.0.1.
std::unique_ptr<zt::testing::Instance> startDriver(const std::filesystem::path& script) {
  // One pipe carries the child's input, the other its output and errors together, so output()
  // shows both in the order they were written.
  int toChild[2], fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // The child puts the pipes in place of its standard streams and becomes the driver. If that
  // fails it leaves through _exit(), which skips the exit handlers and unflushed buffers copied
  // from the test process.
  if (pid == 0) {
    ::dup2(toChild[0], STDIN_FILENO);
    ::dup2(fromChild[1], STDOUT_FILENO);
    ::dup2(fromChild[1], STDERR_FILENO);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    ::execl(ZT_CORE_DRIVER, ZT_CORE_DRIVER, ZT_CORE_LIBRARY_PATH, script.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // The parent has closed the two ends that belong to the child. With the writing end of the
  // output still open here, reading would never reach an end after the driver is gone.
  return std::make_unique<zt::testing::Instance>(pid, toChild[1], fromChild[0]);
}

// The program's services with the built core on a loopback test server, and a driver that
// offers them two files: one under a name that points outside, one plain.
class WebRtcOfferTest : public SignalingServiceTest {
 protected:
  // SIGPIPE is ignored so that writing to a driver that has exited gives an error and does not
  // kill the test process. The variable is set before the driver is started, because the child
  // takes over the environment as it is at that moment.
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);
    if (!NativeCore::instance().isInitialized()) {
      NativeCoreLoadOptions options;
      options.firstCandidate = ZT_CORE_LIBRARY_PATH;
      NativeCore::instance().init(options);
    }
    // start() copies this into the settings, so it has to be set first.
    receiveFolder = inbox;
    start({server.url()}, &NativeCore::instance().api(), true);
    ASSERT_TRUE(runUntil([&] { return connected().size() == 1; }));
    content.resize(40'000);
    // Runs 7, 138, 13 and so on, modulo 256. As 131 is odd, all 256 byte values occur, zeros and
    // line ends included, so the file would show text handling of the data.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
    zt::testing::writeText(files / "data.bin", content);
    zt::testing::writeText(files / "notes.txt", "plain");
    // Created up front, so the tests can ask whether it is empty even when nothing was received.
    std::filesystem::create_directory(inbox);
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before the driver reads it. In the send line, "name=path" offers a file
    // under a name other than its own; here data.bin goes out as ../escape.bin.
    std::ofstream(files / "script.txt")
        << "connect " << server.url() << " Driver\nwait-peer Tester\nsend Tester - 0 ../escape.bin="
        << (files / "data.bin").string() << " " << (files / "notes.txt").string() << "\n";
    driver = startDriver(files / "script.txt");
    // The page comes at once; the files once the sender listed them.
    ASSERT_TRUE(runUntil([&] { return pages.size() == 1 && !pages[0]->state().files.empty(); },
                         std::chrono::seconds(30)))
        << driver->output() << ::testing::PrintToString(errors);
  }
  void TearDown() override {
    // The driver stops before the loop and container it talks to. It is missing when SetUp()
    // failed early, hence the check.
    if (driver) driver->stop();
    SignalingServiceTest::TearDown();
  }

  // Starts the answer on the loop and returns at once; the test then polls for the effect. An
  // exception would otherwise be lost with the finished coroutine, so it is noted in `errors`.
  void answer(asio::awaitable<void> answering) {
    asio::co_spawn(loop.executor(), std::move(answering), [this](std::exception_ptr error) {
      if (error) errors.push_back("answer failed");
    });
  }

  zt::testing::TestSignalingServer server;
  zt::testing::TempFolder files;
  // The destination is a folder inside this one, so a file that climbed out with "../" would land
  // here, where the tests can see it.
  zt::testing::TempFolder received;
  // Built from `received`, so it has to be declared after it.
  const std::filesystem::path inbox = received / "inbox";
  std::string content;
  std::unique_ptr<zt::testing::Instance> driver;
};

TEST_F(WebRtcOfferTest, ThePageShowsTheFilesAndAcceptSavesThemInsideTheDestination) {
  WebRTCReceiveService& page = *pages[0];
  EXPECT_EQ(page.destination(), inbox.string()) << "the receive settings' folder, as on the LAN";
  // Nothing is accepted yet, so the session has no state of its own, while the offer made for the
  // page reads as waiting.
  EXPECT_EQ(page.state().sessionState, std::nullopt);
  const ReceiveOffer shown = page.receiveOffer();
  EXPECT_EQ(shown.sender.alias, "Driver");
  ASSERT_EQ(shown.files.size(), 2u);
  EXPECT_EQ(shown.files[0].fileName, "../escape.bin");
  EXPECT_EQ(shown.files[0].size, 40'000);
  EXPECT_EQ(shown.files[1].fileName, "notes.txt");
  EXPECT_EQ(shown.status, common::SessionStatus::waiting);
  EXPECT_EQ(shown.message, std::nullopt) << "two files: no message";

  // The user renamed the second file, to a name that points outside too.
  const WebRTCReceiveService::FileNames names{{"f0", "../escape.bin"}, {"f1", "../minutes.txt"}};
  answer(page.accept(names, page.destination()));
  // Both conditions are needed: the paths can be complete before the session's end has reached the
  // offer.
  ASSERT_TRUE(runUntil(
      [&] {
        return page.state().savedPaths.size() == 2 &&
               page.receiveOffer().status == common::SessionStatus::finished;
      },
      std::chrono::seconds(30)))
      << driver->output() << ::testing::PrintToString(errors);
  // The separator is replaced and the dots stay: "../escape.bin" becomes ".._escape.bin", a plain
  // name within the destination. The name typed by the user goes through the same treatment as the
  // sender's.
  EXPECT_EQ(zt::testing::readText(inbox / ".._escape.bin"), content);
  EXPECT_EQ(zt::testing::readText(inbox / ".._minutes.txt"), "plain");
  EXPECT_FALSE(std::filesystem::exists(inbox / "notes.txt")) << "saved under the new name";
  // This is where the name would lead if it were joined to the destination as it stands.
  EXPECT_FALSE(std::filesystem::exists(received / "escape.bin"));
  EXPECT_FALSE(std::filesystem::exists(received / "minutes.txt"));
  for (const std::string& saved : page.state().savedPaths) {
    EXPECT_EQ(std::filesystem::path(saved).parent_path(), inbox) << saved;
  }
  EXPECT_TRUE(runUntil([&] { return driver->count("SEND ended") > 0; })) << driver->output();
  EXPECT_EQ(driver->count(" error "), 0) << driver->output();
  // The end of the status stream let the controller go.
  EXPECT_TRUE(runUntil([&] { return !page.state().controller; }));
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(WebRtcOfferTest, DeclineDeclinesAndSavesNothing) {
  WebRTCReceiveService& page = *pages[0];
  answer(page.decline());
  ASSERT_TRUE(runUntil([&] { return driver->count("SEND ended") > 0; }, std::chrono::seconds(30)))
      << driver->output();
  // A limit of zero seconds just looks through what has been printed already, which is enough once
  // "SEND ended" is there.
  EXPECT_TRUE(driver->waitFor("SEND status Declined", std::chrono::seconds(0)));
  // For the sender a decline is still an orderly end: Finished is reported as well, not an error.
  EXPECT_TRUE(driver->waitFor("SEND status Finished", std::chrono::seconds(0)));
  // A later accept (every pop of the page answers once more) changes nothing.
  answer(page.accept({{"f0", "data.bin"}}, inbox.string()));
  // The accept is queued and runs during this wait, so the empty folder below also speaks for the
  // late answer.
  ASSERT_TRUE(runUntil([&] { return !page.state().controller; }));
  EXPECT_TRUE(std::filesystem::is_empty(inbox));
  EXPECT_THAT(errors, IsEmpty());
}

// The offer on the program's screen: its page goes on the root navigator of the window, over the
// shell of either width, and every way out of it answers the offer.
class WebRtcOfferPageTest : public WebRtcOfferTest {
 protected:
  // The window and onPage have to exist before the base SetUp(), which starts the services and
  // already waits for the page to be pushed.
  void SetUp() override {
    // Stand-ins for the two chat shells: the page covers whichever shows.
    HomePageHooks hooks{[](HomeTab) {}, [](bool) {}};
    hooks.makeDesktopShell = [](QWidget* parent) { return new QLabel("wide shell", parent); };
    hooks.makeMobileShell = [](QWidget* parent) { return new QLabel("narrow shell", parent); };
    root = std::make_unique<ZentroveApp>(std::move(hooks));
    root->resize(900, 640);
    root->show();
    // The program's own way from the core loop to the screen.
    onPage = webRtcReceivePagePusher(root.get(), [this] { return root.get(); });
    WebRtcOfferTest::SetUp();
    // An ASSERT that fails in the base SetUp() only leaves that function, so the failure has to be
    // looked up here before going on.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(runShownUntil([&] {
      // Null while another page or none is on top. The Accept button becomes usable once the
      // sender's files are listed, so the tests begin with a complete offer.
      page = qobject_cast<ReceivePage*>(root->topPage());
      return page && page->isVisible() && page->button("acceptButton")->isEnabled();
    }));
  }
  void TearDown() override {
    // The window goes first, while the services behind its pages are still there.
    root.reset();
    WebRtcOfferTest::TearDown();
  }

  // The core loop and the screen's events, both on this thread.
  bool runShownUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return runUntil(
        [&] {
          QCoreApplication::processEvents();
          // Outside a running Qt event loop, processEvents() does not carry out deleteLater().
          // Without this line a closed page would stay alive and the waits for page.isNull() would
          // run out.
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return done();
        },
        limit);
  }

  std::unique_ptr<ZentroveApp> root;
  // Turns null by itself when the page is deleted, which is how the tests notice that it is gone.
  QPointer<ReceivePage> page;
};

TEST_F(WebRtcOfferPageTest, AcceptOnThePageInsideTheWindowClosesItAndTheFilesLand) {
  EXPECT_EQ(page->window(), root.get()) << "inside the program's window, not one of its own";
  EXPECT_EQ(root->topPage(), page.data());
  // The receive page covers the home page within the same window; after the transfer the home page
  // has to come back.
  EXPECT_FALSE(root->homePage()->isVisible());
  EXPECT_EQ(page->nameLabel()->text(), QStringLiteral("Driver"));
  EXPECT_EQ(page->addressBadge()->text(), QStringLiteral("WebRTC"));
  EXPECT_EQ(page->subtitle()->text(), QStringLiteral("wants to send you 2 files"));
  zt::testing::saveScreenshot(*root, "webrtc_receive_page_wide.png");
  root->resize(420, 720);
  // The new size reaches the page through Qt's events, so it is not there right after resize().
  ASSERT_TRUE(runShownUntil([&] { return page->width() == 420; }));
  EXPECT_EQ(root->topPage(), page.data()) << "the narrow window keeps the page";
  zt::testing::saveScreenshot(*root, "webrtc_receive_page_narrow.png");
  // The options page lists the offered files as offered, over the receive settings' folder.
  std::unique_ptr<QWidget> options;
  // Takes the options page in place of the screen, which makes the test its owner. The click calls
  // this before it returns, so the widget can be used on the next line.
  page->showOptions = [&](QWidget* shown) { options.reset(shown); };
  page->button("optionsButton")->click();
  auto* listed = dynamic_cast<ReceiveOptionsPage*>(options.get());
  ASSERT_NE(listed, nullptr);
  listed->resize(420, 720);
  listed->show();
  ASSERT_TRUE(runShownUntil([&] { return listed->isVisible(); }));
  EXPECT_EQ(listed->destinationLabel()->text(), QString::fromStdString(inbox.string()));
  // The list shows the name just as it was sent; it is made harmless only when the file is saved.
  EXPECT_EQ(listed->nameLabel(0)->text(), QStringLiteral("../escape.bin"));
  EXPECT_EQ(listed->nameLabel(1)->text(), QStringLiteral("notes.txt"));
  zt::testing::saveScreenshot(*listed, "webrtc_receive_options_narrow.png");
  options.reset();

  ASSERT_TRUE(runShownUntil([&] { return page->button("acceptButton")->isEnabled(); }));
  page->button("acceptButton")->click();
  // Three things end independently: the page closes, both files are saved, and the sender is done.
  // The checks below need all three.
  ASSERT_TRUE(runShownUntil(
      [&] {
        return page.isNull() && pages[0]->state().savedPaths.size() == 2 &&
               driver->count("SEND ended") > 0;
      },
      std::chrono::seconds(60)))
      << driver->output() << ::testing::PrintToString(errors);
  EXPECT_EQ(root->topPage(), nullptr);
  EXPECT_TRUE(root->homePage()->isVisible());
  // The page offered the receive settings' folder; the hostile name stays inside it.
  EXPECT_EQ(zt::testing::readText(inbox / ".._escape.bin"), content);
  EXPECT_EQ(zt::testing::readText(inbox / "notes.txt"), "plain");
  // Counts the entries beside the destination. One means that only the inbox itself is there,
  // whatever name a stray file might have had.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(received.path()),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing beside the destination";
  EXPECT_EQ(driver->count(" error "), 0) << driver->output();
  EXPECT_THAT(errors, IsEmpty());
}

// One way of leaving the page, at one window width.
struct WayOut {
  const char* name;
  int windowWidth;  // the wide or the narrow shell underneath
  bool backAction;  // else the page's Decline button
};

class WebRtcOfferWayOutTest : public WebRtcOfferPageTest,
                              public ::testing::WithParamInterface<WayOut> {};

TEST_P(WebRtcOfferWayOutTest, LeavingThePageTakesItOffAndDeclines) {
  root->resize(GetParam().windowWidth, 700);
  ASSERT_TRUE(runShownUntil([&] { return page->width() == GetParam().windowWidth; }));
  // Going back has to have the same effect as the button: a page that left without an answer would
  // keep the sender waiting.
  if (GetParam().backAction)
    EXPECT_TRUE(root->popPage());
  else
    page->button("declineButton")->click();
  ASSERT_TRUE(runShownUntil([&] { return page.isNull() && driver->count("SEND ended") > 0; }))
      << driver->output();
  EXPECT_TRUE(driver->waitFor("SEND status Declined", std::chrono::seconds(0))) << driver->output();
  EXPECT_EQ(root->topPage(), nullptr);
  // Nothing is left to pop, so leaving took off exactly one page and the offer was not pushed
  // twice.
  EXPECT_FALSE(root->popPage()) << "popped once";
  EXPECT_TRUE(std::filesystem::is_empty(inbox));
  EXPECT_THAT(errors, IsEmpty());
}

// With no screen left (the program is going) nobody could answer: the offer is declined rather
// than left waiting.
TEST_F(WebRtcOfferTest, AnOfferWithNoScreenToShowItIsDeclined) {
  QObject context;
  // onPage is not set in this fixture, so the offer has been kept in `pages` and shown nowhere.
  // The test hands it to the pusher itself, with a lookup that finds no window.
  webRtcReceivePagePusher(&context, [] { return nullptr; })(pages[0]);
  ASSERT_TRUE(runUntil(
      [&] {
        // The pusher passes the page on through Qt's events, so these have to run next to the core
        // loop for the decline to happen.
        QCoreApplication::processEvents();
        return driver->count("SEND ended") > 0;
      },
      std::chrono::seconds(30)))
      << driver->output();
  EXPECT_TRUE(driver->waitFor("SEND status Declined", std::chrono::seconds(0))) << driver->output();
  EXPECT_TRUE(std::filesystem::is_empty(inbox));
  EXPECT_THAT(errors, IsEmpty());
}

// A sender that demands a PIN: the program's PIN dialog opens over the receive page, which is
// on screen before the files; a wrong PIN is asked again with the notice, the right one lists
// the files and Accept lands them.
TEST_F(SignalingServiceTest, TheSendersPinIsTypedIntoThePinDialogOverTheReceivePage) {
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("ZENTROVE_WEBRTC_LOOPBACK_ICE", "1", 1);
  // Built on the plain fixture because the script has to demand a PIN and the UI port has to be
  // replaced before start(), so the set-up of the other screen tests is repeated here.
  if (!NativeCore::instance().isInitialized()) {
    NativeCoreLoadOptions options;
    options.firstCandidate = ZT_CORE_LIBRARY_PATH;
    NativeCore::instance().init(options);
  }
  HomePageHooks hooks{[](HomeTab) {}, [](bool) {}};
  hooks.makeDesktopShell = [](QWidget* parent) { return new QLabel("wide shell", parent); };
  hooks.makeMobileShell = [](QWidget* parent) { return new QLabel("narrow shell", parent); };
  auto root = std::make_unique<ZentroveApp>(std::move(hooks));
  root->resize(900, 640);
  root->show();
  ZentroveApp* shown = root.get();
  // The real dialog code runs here: the port opens its dialogs over this window, and there is no
  // desktop shell to show or hide.
  extraOverrides.push_back(
      uiPortProvider.overrideWithValue(std::shared_ptr<UiPort>(std::make_shared<QtUiPort>(
          shown, [shown]() -> QWidget* { return shown; },
          []() -> DesktopShell* { return nullptr; }))));
  onPage = webRtcReceivePagePusher(shown, [shown] { return shown; });
  zt::testing::TestSignalingServer server;
  zt::testing::TempFolder files;
  zt::testing::TempFolder inbox;
  receiveFolder = inbox.path();
  start({server.url()}, &NativeCore::instance().api(), true);
  ASSERT_TRUE(runUntil([&] { return connected().size() == 1; }));
  zt::testing::writeText(files / "data.bin", std::string(30'000, 'x'));
  // The same kind of script as before, with 4711 where the others have "-" for no PIN.
  std::ofstream(files / "script.txt")
      << "connect " << server.url() << " Driver\nwait-peer Tester\nsend Tester 4711 3 "
      << (files / "data.bin").string() << "\n";
  auto driver = startDriver(files / "script.txt");
  const auto runShownUntil = [&](const std::function<bool()>& done) {
    return runUntil(
        [&] {
          QCoreApplication::processEvents();
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          return done();
        },
        std::chrono::seconds(30));
  };
  // Looks again on each call and skips hidden dialogs, since one that was answered may remain a
  // child of the window for a while. A pointer kept from an earlier call could belong to the old
  // dialog.
  const auto openDialog = [&]() -> PinDialog* {
    for (PinDialog* dialog : shown->findChildren<PinDialog*>()) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  };
  ASSERT_TRUE(runShownUntil([&] { return openDialog() != nullptr; })) << driver->output();
  auto* page = qobject_cast<ReceivePage*>(shown->topPage());
  ASSERT_NE(page, nullptr) << "the page is there before the files";
  EXPECT_TRUE(page->isVisible());
  // No files are known until the PIN is right, so there is nothing to accept yet.
  EXPECT_FALSE(page->button("acceptButton")->isEnabled());
  EXPECT_FALSE(openDialog()->invalidPinLabel()->isVisible());
  zt::testing::saveScreenshot(*shown, "webrtc_receive_pin_dialog.png");
  openDialog()->field()->setText("1111");
  openDialog()->confirmButton()->click();
  // Waiting for the notice, and not just for a dialog, tells the second prompt from the first one
  // that may still be closing.
  ASSERT_TRUE(runShownUntil([&] {
    PinDialog* again = openDialog();
    return again && again->invalidPinLabel()->isVisible();
  })) << driver->output();
  openDialog()->field()->setText("4711");
  openDialog()->confirmButton()->click();
  // The button becoming usable is the sign that the right PIN went through and the file list came.
  ASSERT_TRUE(runShownUntil([&] { return page->button("acceptButton")->isEnabled(); }))
      << driver->output();
  page->button("acceptButton")->click();
  ASSERT_TRUE(runShownUntil([&] { return driver->count("SEND ended") > 0; })) << driver->output();
  EXPECT_EQ(zt::testing::readText(inbox / "data.bin"), std::string(30'000, 'x'));
  EXPECT_EQ(driver->count("SEND status Finished"), 1) << driver->output();
  // The driver is a local here, with no TearDown() to stop it.
  driver->stop();
  EXPECT_THAT(errors, IsEmpty());
}

// Each way out is paired with one width, so two runs cover both exits and both shells without
// trying all four combinations.
INSTANTIATE_TEST_SUITE_P(Pages, WebRtcOfferWayOutTest,
                         ::testing::Values(WayOut{"DeclineInTheWideShell", 900, false},
                                           WayOut{"BackInTheNarrowShell", 420, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zt::app
