#pragma once
// The ringtone of incoming calls (looped until stopped) and the tone of incoming messages,
// each on a player of its own. Sound failures are logged and swallowed.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/audio/audio_player.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

inline constexpr std::string_view kMessagePlayerId = "zentrove-message-sound";
inline constexpr std::string_view kCallPlayerId = "zentrove-call-sound";
inline constexpr std::string_view kRingtoneAsset = "sound/zentrove-ring-modern.wav";
inline constexpr std::string_view kMessageToneAsset = "sound/zentrove-crystal.wav";

// Where a "sound/..." asset is: the program's sounds live in <assets>/sounds/.
std::filesystem::path soundAssetFile(const std::filesystem::path& assetsFolder,
                                     std::string_view asset);

class NotificationSoundService {
 public:
  explicit NotificationSoundService(const platform::AudioPlayerFactory& makePlayer);

  asio::awaitable<void> startCallRingtone();
  asio::awaitable<void> stopCallRingtone();
  asio::awaitable<void> playMessageTone();

 private:
  std::unique_ptr<platform::AudioPlayer> _messagePlayer;
  std::unique_ptr<platform::AudioPlayer> _callPlayer;
};

// Start-up gives the Qt players; without it the program is silent.
inline const platform::state::Provider<platform::AudioPlayerFactory> audioPlayerFactoryProvider{
    [](platform::state::Ref&) -> platform::AudioPlayerFactory {
      return [](std::string) { return std::make_unique<platform::SilentAudioPlayer>(); };
    }};

inline const platform::state::Provider<std::shared_ptr<NotificationSoundService>>
    notificationSoundProvider{[](platform::state::Ref& ref) {
      return std::make_shared<NotificationSoundService>(ref.read(audioPlayerFactoryProvider));
    }};

}  // namespace zt::app
