/*
 * Plays sounds through two separate players, so restarting the ringtone does not cut off a message
 * tone, or the reverse. Each coroutine makes its player calls inside guarded and finishes without
 * suspending, so they run on the executor of whoever awaits it, and not before it is awaited.
 */
#include "app/provider/notification/notification_sound_service.h"

#include <exception>
#include <string>

#include "common/util/logger.h"

namespace zt::app {
namespace {

const common::Logger& logger() {
  static const common::Logger log("Zentrove.NotificationSound");
  return log;
}

template <typename F>
void guarded(const char* failure, F work) {
  try {
    work();
  } catch (...) {
    // The exception must be read inside the handler; catch (...) also takes types not derived from
    // std::exception.
    logger().warning(failure, common::describeException(std::current_exception()),
                     common::currentStackTrace());
  }
}

}  // namespace

std::filesystem::path soundAssetFile(const std::filesystem::path& assetsFolder,
                                     std::string_view asset) {
  // filename() drops the asset's own folder: "sound/zentrove-crystal.wav" gives
  // sounds/zentrove-crystal.wav under the assets folder.
  return assetsFolder / "sounds" / std::filesystem::path(asset).filename();
}

NotificationSoundService::NotificationSoundService(const platform::AudioPlayerFactory& makePlayer)
    : _messagePlayer(makePlayer(std::string(kMessagePlayerId))),
      _callPlayer(makePlayer(std::string(kCallPlayerId))) {}

asio::awaitable<void> NotificationSoundService::startCallRingtone() {
  guarded("Failed to start call ringtone", [this] {
    _callPlayer->stop();
    _callPlayer->setReleaseMode(platform::ReleaseMode::loop);
    _callPlayer->play(kRingtoneAsset);
  });
  co_return;
}

asio::awaitable<void> NotificationSoundService::stopCallRingtone() {
  guarded("Failed to stop call ringtone", [this] { _callPlayer->stop(); });
  co_return;
}

asio::awaitable<void> NotificationSoundService::playMessageTone() {
  guarded("Failed to play message tone", [this] {
    _messagePlayer->stop();
    _messagePlayer->setReleaseMode(platform::ReleaseMode::stop);
    _messagePlayer->play(kMessageToneAsset);
  });
  co_return;
}

}  // namespace zt::app
