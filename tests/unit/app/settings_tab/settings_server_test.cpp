// The Advanced pane's server buttons against the real server on loopback, with the settings
// file on disk checked after each step.
#include <gtest/gtest.h>

#include <QToolButton>
#include <boost/asio/ip/tcp.hpp>

#include "app/pages/settings/settings_tab.h"
#include "app/provider/network/server/server_provider.h"
#include "tests/unit/app/settings_tab/settings_tab_fixture.h"

namespace zt::app {
namespace {

namespace asio = boost::asio;

class SettingsServerTest : public testing::SettingsTabFixture {
 protected:
  void TearDown() override {
    tab.reset();
    if (container) run(container->notifier(serverProvider).stopServer());
    SettingsTabFixture::TearDown();
  }

  void openAdvanced() {
    tab = std::make_unique<SettingsTab>(*bridge, nullptr);
    tab->resize(1200, 900);
    for (int i = 0; i < kSettingsUnlockTaps; ++i) tab->handleVersionTap();
  }
  QToolButton* button(const char* name) {
    return tab->paneContent()->findChild<QToolButton*>(QString::fromLatin1(name));
  }
  bool running() { return container->read(serverProvider).has_value(); }

  std::unique_ptr<SettingsTab> tab;
};

TEST_F(SettingsServerTest, RestartWhileStoppedStartsTheServerAndOffersStopThenStart) {
  writeSettings({{"zt_https", false}, {"zt_port", 0}});
  open();
  openAdvanced();
  ASSERT_FALSE(running());
  EXPECT_FALSE(button("stopServerButton")->isEnabled());
  EXPECT_FALSE(button("startServerButton")->isHidden());

  bridge->restartServer();
  ASSERT_TRUE(pumpUntil([&] { return running() && bridge->vm().serverState.has_value(); }));
  settle();
  EXPECT_TRUE(button("startServerButton")->isHidden());
  EXPECT_FALSE(button("restartServerButton")->isHidden());
  EXPECT_TRUE(button("stopServerButton")->isEnabled());
  // Port 0 binds any free port; that port is what is stored and shown now.
  const int bound = container->read(serverProvider)->port;
  EXPECT_EQ(fileMembers()["zt_port"], bound);
  EXPECT_EQ(bridge->fields().port, QString::number(bound));

  button("stopServerButton")->click();
  ASSERT_TRUE(pumpUntil([&] { return !bridge->vm().serverState.has_value(); }));
  EXPECT_FALSE(running());
  EXPECT_FALSE(button("startServerButton")->isHidden());
}

TEST_F(SettingsServerTest, RestartOnATakenPortStoresAndShowsTheFallbackPort) {
  // Held here for the whole test: the server must fall back to another port of its range.
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io);
  int taken = 0;
  for (int port = 51531; port >= 51516 && !taken; --port) {
    try {
      asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port));
      holder = std::move(a);
      taken = port;
    } catch (const std::exception&) {
    }
  }
  ASSERT_NE(taken, 0) << "every port of the range is in use";
  writeSettings({{"zt_https", false}, {"zt_port", taken}});
  open();
  openAdvanced();

  bridge->restartServer();
  ASSERT_TRUE(pumpUntil([&] { return bridge->fields().port != QString::number(taken); }));
  settle();
  const int bound = container->read(serverProvider)->port;
  EXPECT_NE(bound, taken);
  EXPECT_EQ(fileMembers()["zt_port"], bound);
  EXPECT_EQ(settingsState().port, bound);
  EXPECT_EQ(bridge->fields().port, QString::number(bound));
}

// A port of the user's own choosing has no fallback: taken, the restart fails, and the fields
// keep what the settings hold (the failure once read the stopped server's empty state, and
// showed whatever that memory held).
TEST_F(SettingsServerTest, ARestartThatFailsSaysWhyAndKeepsTheStoredPort) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  const int taken = holder.local_endpoint().port();
  ASSERT_FALSE(taken >= 51516 && taken <= 51531);
  writeSettings({{"zt_https", false}, {"zt_port", taken}});
  open();
  openAdvanced();
  ASSERT_FALSE(running());
  const QString shownBefore = bridge->fields().port;

  bridge->restartServer();
  ASSERT_TRUE(pumpUntil([&] { return !snacks.empty(); }));
  settle();
  EXPECT_FALSE(running());
  EXPECT_FALSE(bridge->vm().serverState.has_value());
  EXPECT_EQ(bridge->fields().port, shownBefore);
  EXPECT_EQ(bridge->fields().port, QString::number(taken));
  EXPECT_EQ(settingsState().port, taken);
  EXPECT_EQ(fileMembers()["zt_port"], taken);
  EXPECT_FALSE(button("startServerButton")->isHidden());
}

TEST_F(SettingsServerTest, RestartWithABlankAliasStoresAndShowsTheGeneratedAlias) {
  writeSettings({{"zt_https", false}, {"zt_port", 0}, {"zt_alias", "  "}});
  open();
  bridge->restartServer();
  ASSERT_TRUE(pumpUntil([&] { return bridge->vm().serverState.has_value(); }));
  settle();
  const std::string alias = container->read(serverProvider)->alias;
  EXPECT_FALSE(QString::fromStdString(alias).trimmed().isEmpty());
  EXPECT_EQ(fileMembers()["zt_alias"], alias);
  EXPECT_EQ(bridge->fields().alias.toStdString(), alias);
  // The multicast worker is not running in this test: its error is what the snack bar says,
  // after the alias and port were stored.
  EXPECT_EQ(snacks.size(), 1u);
}

}  // namespace
}  // namespace zt::app
