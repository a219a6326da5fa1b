#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/prefs/preferences.h"
#include "platform/prefs/shared_preferences_file.h"
#include "tests/support/temp_folder.h"

namespace zt::platform::prefs {
namespace {

// A child rewrites the settings as fast as it can and reports each acknowledged write through
// a pipe; it is killed at random moments. Every time, the file must load and hold at least the
// last acknowledged value.
TEST(KillDuringWritesTest, SigkillNeverLeavesAnUnloadableFileOrLosesAnAcknowledgedWrite) {
  testing::TempFolder folder;
  const auto file = folder / "settings.json";
  std::mt19937 random(12345);
  std::int64_t lastAcknowledged = -1;

  for (int round = 0; round < 8; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      Preferences prefs(std::make_shared<SharedPreferencesFile>(file));
      std::int64_t next = prefs.getInt("zt_counter").value_or(0) + 1;
      const std::string padding(4096, 'x');  // a file big enough to be written in several steps
      prefs.setString("zt_padding", padding);
      for (;; ++next) {
        prefs.setInt("zt_counter", next);
        if (::write(fds[1], &next, sizeof next) != sizeof next) ::_exit(1);
      }
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    std::int64_t value;
    while (::read(fds[0], &value, sizeof value) == sizeof value) lastAcknowledged = value;
    ::close(fds[0]);

    Preferences reopened(std::make_shared<SharedPreferencesFile>(file));
    // A child killed before its first acknowledged write (a slow start) leaves nothing to keep.
    if (lastAcknowledged < 0) continue;
    auto stored = reopened.getInt("zt_counter");
    ASSERT_TRUE(stored.has_value()) << "round " << round;
    EXPECT_GE(*stored, lastAcknowledged) << "round " << round;
    const auto padding = reopened.getString("zt_padding");
    ASSERT_TRUE(padding.has_value()) << "round " << round;
    EXPECT_EQ(padding->size(), 4096u);
  }
  EXPECT_GT(lastAcknowledged, 0);
}

}  // namespace
}  // namespace zt::platform::prefs
