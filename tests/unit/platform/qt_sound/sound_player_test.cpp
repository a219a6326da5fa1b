/*
 * Plays the program's WAV files through the sound player and inspects the QSoundEffect behind it.
 * A missing file or sound module makes play() throw at once, while the effect itself appears only
 * after the Qt event loop has run. The tests therefore process events before they look at the
 * effect, and also before they conclude that none was made. Destroying a player is followed by
 * another turn of the loop, so its effect can go while the application still lives.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSoundEffect>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/qt/sound/qt_sound_player.h"

namespace zt::platform::qt {
namespace {

// The program's own sounds, from the source tree (tests run in tests/).
std::filesystem::path asset(std::string_view name) {
  // Only the file name is kept, so "sound/zentrove-crystal.wav" becomes
  // ../assets/sounds/zentrove-crystal.wav made absolute. Whether the file exists is not checked
  // here, which lets a test pass in a missing one.
  return std::filesystem::absolute("../assets/sounds") / std::filesystem::path(name).filename();
}

TEST(QtSoundPlayerTest, PlaysAnAssetOnceOrInALoopAsTheReleaseModeSays) {
  // Held by pointer so that the test can destroy the player and still run the event loop
  // afterwards.
  auto owned = std::make_unique<QtSoundPlayer>("zentrove-call-sound", asset, ZT_SOUND_MODULE);
  QtSoundPlayer& player = *owned;
  player.setReleaseMode(ReleaseMode::loop);
  player.play("sound/zentrove-ring-modern.wav");
  QCoreApplication::processEvents();
  ASSERT_NE(player.effect(), nullptr);
  EXPECT_EQ(player.effect()->objectName(), "zentrove-call-sound");
  EXPECT_EQ(
      player.effect()->source(),
      QUrl::fromLocalFile(QString::fromStdString(asset("zentrove-ring-modern.wav").string())));
  EXPECT_EQ(player.effect()->loopCount(), QSoundEffect::Infinite);

  player.stop();
  // The mode is set before play(), and the new effect settings must follow it: one pass now, where
  // the loop mode gave Infinite.
  player.setReleaseMode(ReleaseMode::stop);
  player.play("sound/zentrove-crystal.wav");
  QCoreApplication::processEvents();
  EXPECT_EQ(player.effect()->loopCount(), 1);
  EXPECT_TRUE(player.effect()->source().toLocalFile().endsWith("zentrove-crystal.wav"));
  // The playing effect goes while the application lives, not in its teardown.
  player.stop();
  owned.reset();
  QCoreApplication::processEvents();
}

TEST(QtSoundPlayerTest, MissingAssetThrowsBeforeAnythingIsQueued) {
  QtSoundPlayer player("zentrove-message-sound", asset, ZT_SOUND_MODULE);
  EXPECT_THROW(player.play("sound/missing.wav"), std::runtime_error);
  QCoreApplication::processEvents();
  // Had play() queued its work before checking the file, the turn above would have created an
  // effect.
  EXPECT_EQ(player.effect(), nullptr);
}

TEST(QtSoundPlayerTest, AMissingModuleFailsThePlayAndLeavesNothingQueued) {
  // Construction succeeds even though the module path leads nowhere; the module is needed only
  // when something is played.
  QtSoundPlayer player("zentrove-message-sound", asset, "/nonexistent/sound.so");
  player.setReleaseMode(ReleaseMode::loop);
  player.stop();  // neither needs the module
  try {
    player.play("sound/zentrove-crystal.wav");
    FAIL() << "played without its module";
  } catch (const std::runtime_error& e) {
    // The message has to name the module path, so that a failed load can be traced to it.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/sound.so"), std::string::npos) << e.what();
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(player.effect(), nullptr);
}

TEST(QtSoundPlayerTest, FactoryMakesPlayersThatLoadTheSoundAssets) {
  auto make = qtSoundPlayerFactory(asset, ZT_SOUND_MODULE);
  auto player = make("zentrove-message-sound");
  EXPECT_NO_THROW(player->play("sound/zentrove-crystal.wav"));
  // The factory hands out the general player type, so a cast is needed to reach the effect.
  auto* qtPlayer = dynamic_cast<QtSoundPlayer*>(player.get());
  ASSERT_NE(qtPlayer, nullptr);
  // The WAV decodes whether or not the machine has an audio device.
  QDeadlineTimer deadline(5000);
  // The effect is null until its queued creation has run, so that is tested before its status.
  // Null and Loading both mean that decoding is not finished; the loop ends at any other status or
  // after five seconds.
  while (!deadline.hasExpired() &&
         (!qtPlayer->effect() || qtPlayer->effect()->status() == QSoundEffect::Loading ||
          qtPlayer->effect()->status() == QSoundEffect::Null)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  ASSERT_NE(qtPlayer->effect(), nullptr);
  EXPECT_NE(qtPlayer->effect()->status(), QSoundEffect::Error);
  player.reset();  // the effect goes on the Qt thread
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace zt::platform::qt
