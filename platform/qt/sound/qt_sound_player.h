#pragma once
// An AudioPlayer on Qt Multimedia's QSoundEffect (WAV assets, low latency), from the sound
// module (sound_effect.h), loaded by the first play. Callable from any thread: the sound effect
// lives on the Qt thread and every call is queued there in order. Nothing happens while no Qt
// application exists.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/audio/audio_player.h"

class QSoundEffect;

namespace zt::platform::qt {

class QtSoundPlayer final : public AudioPlayer {
 public:
  // Where an asset name is on disk.
  using AssetResolver = std::function<std::filesystem::path(std::string_view asset)>;

  // `module`: the sound module's file.
  QtSoundPlayer(std::string playerId, AssetResolver resolve, std::filesystem::path module);
  ~QtSoundPlayer() override;

  void stop() override;
  void setReleaseMode(ReleaseMode mode) override;
  // Throws std::runtime_error when the asset's file does not exist or the sound module cannot
  // be loaded.
  void play(std::string_view asset) override;

  // Qt thread only, once the queued calls ran; null before the first one.
  const QSoundEffect* effect() const;

 private:
  struct State;
  void post(std::function<void(State&)> work);

  AssetResolver _resolve;
  std::filesystem::path _module;
  std::shared_ptr<State> _state;
};

// Players for the program, finding "sound/..." assets through `resolve`, their effects in
// `module`.
AudioPlayerFactory qtSoundPlayerFactory(QtSoundPlayer::AssetResolver resolve,
                                        std::filesystem::path module);

}  // namespace zt::platform::qt
