#pragma once
// One audio player of the program's own sound assets. Calls return at once (an implementation
// may hand the work to another thread); play() throws when the asset cannot be found.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zt::platform {

enum class ReleaseMode {
  stop,  // play once
  loop,  // start again at the end until stopped
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;

  virtual void stop() = 0;
  virtual void setReleaseMode(ReleaseMode mode) = 0;
  // `asset` is the asset's name, such as "sound/zentrove-crystal.wav".
  virtual void play(std::string_view asset) = 0;
};

// Makes the player with the given id ("zentrove-message-sound").
using AudioPlayerFactory = std::function<std::unique_ptr<AudioPlayer>(std::string playerId)>;

// Plays nothing; for programs and tests without sound.
class SilentAudioPlayer final : public AudioPlayer {
 public:
  void stop() override {}
  void setReleaseMode(ReleaseMode) override {}
  void play(std::string_view) override {}
};

}  // namespace zt::platform
