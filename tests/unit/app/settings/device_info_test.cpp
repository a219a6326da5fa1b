/*
 * Checks how this device's own description is put together: the raw platform values, the two
 * settings that can replace them, and the full record with address, port, alias and avatar. Plain
 * functions are fed from tables of inputs and expected results. The provider tests go through
 * ServicesFixture, where start() has to come before any use of the container. They run a settings
 * call to its end on the loop, then read the result back from the container and, for changes meant
 * for the workers, from the fixture's published list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/device_info/device_info_provider.h"
#include "app/provider/local_ip/local_ip_service.h"
#include "common/model/protocol_version.h"
#include "common/src/isolate/isolate_controller.h"
#include "services_fixture.h"

namespace zt::app {
namespace {

using common::DeviceType;
using testing::PrintTo;
using testing::ServicesFixture;
namespace state = platform::state;

// The fixture overrides deviceRawInfoProvider with getDeviceInfo(), so the first test, which ties
// that function to this constant, is what lets the provider tests compare with it too.
const DeviceInfoResult kRaw{DeviceType::desktop, "Linux"};

TEST(DeviceInfoTest, PlatformReportsALinuxDesktop) {
  EXPECT_EQ(getDeviceInfo(), kRaw);
}

// An unset optional stands for a setting that is not stored, so the raw value of that field shows
// through.
struct ResolveCase {
  std::optional<DeviceType> type;
  std::optional<std::string> model;
  DeviceInfoResult expected;
};

TEST(DeviceInfoTest, EachSettingReplacesItsRawValueOnItsOwn) {
  // Rows two and three set one field each and expect the other to stay raw: the model "Studio PC"
  // keeps desktop, and the type server keeps "Linux".
  const std::vector<ResolveCase> cases = {
      {std::nullopt, std::nullopt, kRaw},
      {std::nullopt, "Studio PC", {DeviceType::desktop, "Studio PC"}},
      {DeviceType::server, std::nullopt, {DeviceType::server, "Linux"}},
      {DeviceType::mobile, "", {DeviceType::mobile, ""}},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolveDeviceInfo(c.type, c.model, kRaw), c.expected) << c.expected.toString();
  }
}

struct UnsetCase {
  const char* message;
  std::function<void(state::Container&)> read;
};

TEST(DeviceInfoTest, UnsetStartUpValuesThrowTheirText) {
  const std::vector<UnsetCase> cases = {
      {"persistenceProvider not initialized",
       [](state::Container& c) { c.read(persistenceProvider); }},
      {"deviceRawInfoProvider not initialized",
       [](state::Container& c) { c.read(deviceRawInfoProvider); }},
      {"Not initialized", [](state::Container& c) { c.read(common::parentIsolateProvider); }},
      // A service made from an unset value fails with that value's text.
      {"persistenceProvider not initialized",
       [](state::Container& c) { c.read(settingsProvider); }},
  };
  for (const UnsetCase& c : cases) {
    platform::EventLoop loop;
    // Each case gets its own container with no overrides, so no provider made or failed in an
    // earlier case can affect the read.
    state::Container container(loop);
    try {
      c.read(container);
      // Reached only when the read returned normally. An exception of another type is not caught
      // here and fails the test through GoogleTest.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const state::ProviderNotInitializedError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- deviceInfoProvider --------------------------------------------------------------------

using Call = std::function<asio::awaitable<void>(SettingsService&)>;

// One settings call with the device information expected after it. reachesWorkers tells whether
// the call must also lead to a published snapshot.
struct ChangeCase {
  const char* name;
  Call call;
  DeviceInfoResult expected;
  bool reachesWorkers;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceInfoChangeTest : public ServicesFixture,
                             public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DeviceInfoChangeTest, OnlyTypeAndModelChangesReachTheWorkers) {
  start();
  EXPECT_EQ(container->read(deviceInfoProvider), kRaw);
  auto call = GetParam().call(settingsService());
  // Blocks until the settings call has completed, so the checks below see its final effect.
  run(std::move(call));

  EXPECT_EQ(container->read(deviceInfoProvider), GetParam().expected);
  if (GetParam().reachesWorkers) {
    // An assertion that ends the test, because published[0] must not be touched when nothing was
    // published. The exact count also catches a change that is published twice.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].deviceInfo, GetParam().expected);
  } else {
    EXPECT_TRUE(published.empty());
  }
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceInfoChangeTest,
    ::testing::Values(
        ChangeCase{"Model",
                   [](auto& s) { return s.setDeviceModel("Studio PC"); },
                   {DeviceType::desktop, "Studio PC"},
                   true},
        ChangeCase{"Type",
                   [](auto& s) { return s.setDeviceType(DeviceType::headless); },
                   {DeviceType::headless, "Linux"},
                   true},
        // Stored, but the same value as the platform's: nothing changes.
        ChangeCase{"SameTypeAsRaw", [](auto& s) { return s.setDeviceType(DeviceType::desktop); },
                   kRaw, false},
        ChangeCase{"Theme", [](auto& s) { return s.setTheme(ThemeMode::dark); }, kRaw, false},
        ChangeCase{"Alias", [](auto& s) { return s.setAlias("Desk"); }, kRaw, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- deviceFullInfoProvider ----------------------------------------------------------------

struct FullInfoCase {
  // The name goes into the failure trace. The check gets the built device and tests just the
  // fields its case is about.
  const char* name;
  DeviceFullInfoInputs inputs;
  std::function<void(const common::Device&)> check;
};

// The plainest starting point: no local address, no server and no profile avatar. Each case adds
// what it needs to its own copy.
DeviceFullInfoInputs baseInputs() {
  DeviceFullInfoInputs in;
  in.deviceInfo = {DeviceType::server, "Rack 1"};
  in.aliasSetting = "Desk";
  in.fingerprint = "AB12";
  return in;
}

// Leaves avatar and hash unset so that a case can add either. The alias "Served" differs from the
// "Desk" of baseInputs(), which shows where the result took its alias from.
ServerStateInput server(int port, bool https) {
  ServerStateInput s;
  s.alias = "Served";
  s.port = port;
  s.https = https;
  return s;
}

TEST(DeviceFullInfoTest, DescribesThisDeviceFromItsInputs) {
  std::vector<FullInfoCase> cases;
  // Without a server the alias comes from the setting, address and port become "-" and -1, and
  // https reads true although no server supplied it.
  cases.push_back({"NoNetworkServerStopped", baseInputs(), [](const common::Device& d) {
                     EXPECT_EQ(d.ip, "-");
                     EXPECT_EQ(d.port, -1);
                     EXPECT_TRUE(d.https);
                     EXPECT_EQ(d.alias, "Desk");
                     EXPECT_EQ(d.avatarBase64, std::nullopt);
                     EXPECT_EQ(d.avatarHash, std::nullopt);
                     EXPECT_FALSE(d.download);
                     EXPECT_EQ(d.signalingId, std::nullopt);
                     EXPECT_TRUE(d.discoveryMethods.empty());
                     EXPECT_EQ(d.version, common::kProtocolVersion);
                     EXPECT_EQ(d.fingerprint, "AB12");
                     EXPECT_EQ(d.deviceType, DeviceType::server);
                     EXPECT_EQ(d.deviceModel, "Rack 1");
                   }});
  {
    // Of two local addresses the first is described. The running server's port, https flag and
    // alias replace the stopped values, so https false here cannot be mistaken for the default.
    DeviceFullInfoInputs in = baseInputs();
    in.localIps = {"192.168.1.20", "10.0.0.5"};
    in.server = server(51517, false);
    in.profileAvatar = "cHJvZmlsZQ==";
    cases.push_back(
        {"RunningServerWithoutAvatarTakesTheProfileAvatar", in, [](const common::Device& d) {
           EXPECT_EQ(d.ip, "192.168.1.20");
           EXPECT_EQ(d.port, 51517);
           EXPECT_FALSE(d.https);
           EXPECT_EQ(d.alias, "Served");
           EXPECT_EQ(d.avatarBase64, "cHJvZmlsZQ==");
           EXPECT_EQ(d.avatarHash, computeAvatarHash("cHJvZmlsZQ=="));
           // The comparison above uses the same function on both sides and would accept a hash of
           // any length, so the length is checked separately.
           EXPECT_EQ(d.avatarHash->size(), 16u);
         }});
  }
  {
    // Both sources offer an avatar here. The server's picture is taken, and its hash is passed on
    // as given, not computed from the picture.
    DeviceFullInfoInputs in = baseInputs();
    in.server = server(51516, true);
    in.server->avatarBase64 = "c2VydmVy";
    in.server->avatarHash = "0123456789abcdef";
    in.server->webShareActive = true;
    in.profileAvatar = "cHJvZmlsZQ==";
    cases.push_back({"ServerAvatarAndHashWin", in, [](const common::Device& d) {
                       EXPECT_EQ(d.avatarBase64, "c2VydmVy");
                       EXPECT_EQ(d.avatarHash, "0123456789abcdef");
                       EXPECT_TRUE(d.download);
                     }});
  }
  {
    // A server hash without its picture: the hash stays the server's.
    DeviceFullInfoInputs in = baseInputs();
    in.server = server(51516, true);
    in.server->avatarHash = "0123456789abcdef";
    in.profileAvatar = "cHJvZmlsZQ==";
    // Picture and hash fall back independently: the missing picture comes from the profile while
    // the hash is still the server's, so the two need not belong together.
    cases.push_back({"ServerHashWithoutAvatar", in, [](const common::Device& d) {
                       EXPECT_EQ(d.avatarBase64, "cHJvZmlsZQ==");
                       EXPECT_EQ(d.avatarHash, "0123456789abcdef");
                     }});
  }
  for (const FullInfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(buildDeviceFullInfo(c.inputs));
  }
}

class DeviceFullInfoProviderTest : public ServicesFixture {};

TEST_F(DeviceFullInfoProviderTest, FollowsAddressesServerAvatarAndDeviceSettings) {
  start();
  LocalIpSources sources;
  // With no Wi-Fi address the result has to come from the interface list below.
  sources.wifiIp = [] { return std::optional<std::string>(); };
  sources.interfaces = [] {
    // The IPv6 address stands first, yet the IPv4 one is expected, so list order alone does not
    // decide.
    return std::vector<common::NetworkInterface>{{"eth0", {"fd00::5", "192.168.1.20"}}};
  };
  // Assigns through the reference that read() returns. This has to happen before the first read of
  // deviceFullInfoProvider, or the fetch could use other sources than these.
  container->read(localIpSourcesProvider) = sources;
  // A copy, so the checks on the stopped state do not depend on later changes in the container.
  const common::Device stopped = container->read(deviceFullInfoProvider);
  EXPECT_EQ(stopped.ip, "-") << "the addresses are fetched after the first read";
  EXPECT_EQ(stopped.port, -1);
  EXPECT_EQ(stopped.alias, settingsState().alias);
  EXPECT_EQ(stopped.fingerprint, testing::sharedSecurityContext().certificateHash);
  EXPECT_EQ(stopped.deviceModel, "Linux");

  // The local-address service's first fetch reaches the description.
  runUntil([this] { return container->read(deviceFullInfoProvider).ip == "192.168.1.20"; });
  // Setting the server input directly describes a running server without opening a port.
  container->notifier(serverInputProvider).set(server(51520, true));
  auto settingAvatar = container->notifier(profileAvatarProvider).setAvatarBase64(" YXZhdGFy ");
  run(std::move(settingAvatar));
  auto settingModel = settingsService().setDeviceModel("Studio PC");
  run(std::move(settingModel));

  const common::Device running = container->read(deviceFullInfoProvider);
  EXPECT_EQ(running.ip, "192.168.1.20");
  EXPECT_EQ(running.port, 51520);
  EXPECT_EQ(running.alias, "Served");
  // The avatar was set with a space on either side. The expected text has none, and the hash below
  // is that of the trimmed text.
  EXPECT_EQ(running.avatarBase64, "YXZhdGFy");
  EXPECT_EQ(running.avatarHash, computeAvatarHash("YXZhdGFy"));
  EXPECT_EQ(running.deviceModel, "Studio PC");
}

}  // namespace
}  // namespace zt::app
