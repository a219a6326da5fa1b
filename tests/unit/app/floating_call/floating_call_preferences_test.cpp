/*
 * Checks that a new offset goes through the injected store callback before the service's own state
 * changes, and that hiding and showing touch hiddenByUser alone.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "app/provider/floating_call/desktop_floating_call_preferences_service.h"

namespace zt::app {
namespace {

TEST(FloatingCallPreferencesTest, HidingKeepsEnabledAndTheOffsetIsStoredBeforeItIsShown) {
  asio::io_context io;
  std::vector<std::string> log;
  // The callback reads the service it is passed to, which does not exist yet; the pointer is set
  // before any offset is stored.
  DesktopFloatingCallPreferencesService* self = nullptr;
  DesktopFloatingCallPreferencesService prefs(
      {.enabled = false, .offset = {5, 6}}, [&](FloatingCallOffset at) -> asio::awaitable<void> {
        log.push_back("store " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y)) +
                      " while state has " + std::to_string(int(self->state().offset.x)));
        co_return;
      });
  self = &prefs;
  prefs.hideWindow();
  EXPECT_EQ(prefs.state(), (DesktopFloatingCallPreferencesState{
                               .enabled = false, .hiddenByUser = true, .offset = {5, 6}}));
  prefs.showWindow();
  EXPECT_FALSE(prefs.state().hiddenByUser);
  asio::co_spawn(io, prefs.setOffset({300, 40}), asio::detached);
  // Runs the spawned coroutine to its end; the old x of 5 in the log shows the state had not
  // changed when storing began.
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"store 300,40 while state has 5"}));
  EXPECT_EQ(prefs.state().offset, (FloatingCallOffset{300, 40}));
  EXPECT_FALSE(prefs.state().enabled);
}

}  // namespace
}  // namespace zt::app
