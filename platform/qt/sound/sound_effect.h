#pragma once
// The one piece of Qt Multimedia the program uses, a sound effect, built as a module of its own
// (sound.so beside the UI program) and loaded when the first sound plays: a program that never
// plays one never maps Qt Multimedia and the audio libraries beneath it (2.5 MiB at start).

class QSoundEffect;
class QString;
class QUrl;

namespace zt::platform::qt {

class SoundEffect {
 public:
  virtual ~SoundEffect() = default;
  // From the start of `source`, once or until stopped.
  virtual void play(const QUrl& source, bool loop) = 0;
  virtual void stop() = 0;
  virtual const QSoundEffect& effect() const = 0;
};

// The module's one export, under kMakeSoundEffect: a new effect named `name`, made on the Qt
// thread, owned by the caller.
using MakeSoundEffect = SoundEffect* (*)(const QString& name);
inline constexpr char kMakeSoundEffect[] = "zt_make_sound_effect";

}  // namespace zt::platform::qt
