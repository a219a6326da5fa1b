// The sound module: Qt Multimedia's QSoundEffect behind SoundEffect.

#include <QSoundEffect>
#include <QString>
#include <QUrl>

#include "platform/qt/sound/sound_effect.h"

namespace zt::platform::qt {
namespace {

// Adapts one QSoundEffect to the interface the program calls through a pointer, so the program
// itself needs no link to Qt Multimedia.
class QtSoundEffect final : public SoundEffect {
 public:
  explicit QtSoundEffect(const QString& name) { _effect.setObjectName(name); }

  void play(const QUrl& source, bool loop) override {
    // Replaying the same file keeps the sample already loaded.
    if (_effect.source() != source) _effect.setSource(source);
    _effect.setLoopCount(loop ? QSoundEffect::Infinite : 1);
    _effect.play();
  }
  void stop() override { _effect.stop(); }
  const QSoundEffect& effect() const override { return _effect; }

 private:
  QSoundEffect _effect;
};

}  // namespace
}  // namespace zt::platform::qt

// C linkage keeps the name unmangled, and default visibility exports it, so a lookup by
// kMakeSoundEffect finds it.
extern "C" __attribute__((visibility("default"))) zt::platform::qt::SoundEffect*
zt_make_sound_effect(const QString& name) {
  return new zt::platform::qt::QtSoundEffect(name);
}
