// How the server's state reaches the workers' snapshot: the seven values it decides, and a
// publish only when one of them differs.

#include <gtest/gtest.h>

#include "app/provider/avatar/avatar_hash.h"
#include "app/provider/settings/parent_isolate_sync.h"
#include "common/src/isolate/isolate_controller.h"
#include "services_fixture.h"

namespace zt::app {
namespace {

using common::ProtocolType;
using common::SyncServerValues;
using testing::ServicesFixture;

// Leaves every member but these three at its default. The port is 64 bits wide so a test can pass
// values no port can have, such as 70000 or -3.
SettingsState settingsWith(std::string alias, std::int64_t port, bool https) {
  SettingsState s;
  s.alias = std::move(alias);
  s.port = port;
  s.https = https;
  return s;
}

ServerState running(std::string alias, int port, bool https,
                    std::optional<std::string> avatar = std::nullopt) {
  ServerState s;
  s.alias = std::move(alias);
  s.port = port;
  s.https = https;
  s.avatarBase64 = avatar;
  // Derived from the same avatar that was just stored, so picture and hash cannot disagree in a
  // test's server state.
  s.avatarHash = computeAvatarHash(avatar);
  return s;
}

// One row of the table below. The name is printed when the row fails, since all rows share one
// loop.
struct ServerCase {
  const char* name;
  std::optional<ServerState> server;
  std::optional<std::string> profileAvatar;
  common::SyncServerValues expected;
};

// The settings say Desk, 51516 and https while the server says Server, 51520 and http, so each
// expected value shows which side it was taken from. The avatar is the exception: a running server
// without one is expected to report the profile's.
TEST(WorkerSyncTest, ServerStateDecidesTheSevenValues) {
  const SettingsState settings = settingsWith("Desk", 51516, true);
  ServerState sharing = running("Server", 51520, false);
  // A default-constructed WebSendState is enough: its presence alone turns the last expected value
  // to true.
  sharing.webSendState = WebSendState{};
  const std::vector<ServerCase> cases = {
      {"Stopped",
       std::nullopt,
       "QUJD",
       {"Desk", "QUJD", computeAvatarHash("QUJD"), 51516, ProtocolType::https, false, false}},
      {"RunningOnFallbackPort",
       running("Server", 51520, false),
       std::nullopt,
       {"Server", std::nullopt, std::nullopt, 51520, ProtocolType::http, true, false}},
      {"RunningWithoutAvatarTakesTheProfiles",
       running("Server", 51516, true),
       "QUJD",
       {"Server", "QUJD", computeAvatarHash("QUJD"), 51516, ProtocolType::https, true, false}},
      {"BrowserShare",
       sharing,
       std::nullopt,
       {"Server", std::nullopt, std::nullopt, 51520, ProtocolType::http, true, true}},
  };
  for (const ServerCase& c : cases) {
    EXPECT_EQ(wantedServerValues(c.server, settings, c.profileAvatar), c.expected) << c.name;
  }
}

// The multicast listener and the announcements take their port from here.
TEST(WorkerSyncTest, ConfiguredPortOutsideTheValidRangeReachesTheWorkersAsTheDefaultPort) {
  // Zero, above 65535 and negative: the three ways a stored port can be out of range.
  for (const std::int64_t configured : {std::int64_t{0}, std::int64_t{70000}, std::int64_t{-3}}) {
    const SettingsState settings = settingsWith("Desk", configured, true);
    EXPECT_EQ(
        startSyncState(settings, testing::sharedSecurityContext(), getDeviceInfo(), std::nullopt)
            .port,
        51516)
        << configured;
    // The start snapshot and the later updates each work out the port, so both are checked. If
    // they disagreed, the first update after the start would change the workers' port.
    EXPECT_EQ(wantedServerValues(std::nullopt, settings, std::nullopt).port, 51516) << configured;
  }
}

using WorkerSyncHookTest = ServicesFixture;

// Runs against the container the fixture starts, with the values read from its real settings
// instead of made up ones.
TEST_F(WorkerSyncHookTest, ServerOnItsConfiguredValuesMatchesTheStartSnapshotAndChangesReachIt) {
  start();
  const SettingsState settings = settingsState();
  const ServerState configured =
      running(settings.alias, static_cast<int>(settings.port), settings.https);
  const common::SyncState startSnapshot =
      startSyncState(settings, testing::sharedSecurityContext(), getDeviceInfo(), std::nullopt);
  // Equality here means that a server which came up exactly as configured brings the workers
  // nothing new.
  EXPECT_EQ(common::SyncServerValues::of(startSnapshot),
            wantedServerValues(configured, settings, std::nullopt));

  // Alias and protocol stay as configured and the port moves to 51531, as after a fallback, so the
  // change seen below comes from the port.
  syncServerStateWithWorkers(*container, running(settings.alias, 51531, settings.https));
  EXPECT_EQ(container->read(common::parentIsolateProvider).syncState.port, 51531);
  EXPECT_TRUE(container->read(common::parentIsolateProvider).syncState.serverRunning);

  // No server state means stopped: running turns false, and port and alias return from the
  // server's values to the configured ones, so 51531 must be gone.
  syncServerStateWithWorkers(*container, std::nullopt);
  const common::SyncState& stopped = container->read(common::parentIsolateProvider).syncState;
  EXPECT_FALSE(stopped.serverRunning);
  EXPECT_EQ(stopped.port, settings.port);
  EXPECT_EQ(stopped.alias, settings.alias);
}

}  // namespace
}  // namespace zt::app
