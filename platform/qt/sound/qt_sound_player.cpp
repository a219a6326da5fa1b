#include "platform/qt/sound/qt_sound_player.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSoundEffect>
#include <QString>
#include <QUrl>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace zt::platform::qt {

struct QtSoundPlayer::State {
  QString id;
  std::unique_ptr<QSoundEffect> effect;  // made and used on the Qt thread only
  ReleaseMode mode = ReleaseMode::stop;

  QSoundEffect& sound() {
    if (!effect) {
      effect = std::make_unique<QSoundEffect>();
      effect->setObjectName(id);
    }
    return *effect;
  }
};

QtSoundPlayer::QtSoundPlayer(std::string playerId, AssetResolver resolve)
    : _resolve(std::move(resolve)), _state(std::make_shared<State>()) {
  _state->id = QString::fromStdString(playerId);
}

QtSoundPlayer::~QtSoundPlayer() {
  // The effect goes on the Qt thread, after the calls queued before.
  post([](State& state) { state.effect.reset(); });
}

void QtSoundPlayer::post(std::function<void(State&)> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [state = _state, work = std::move(work)] { work(*state); }, Qt::QueuedConnection);
}

void QtSoundPlayer::stop() {
  post([](State& state) {
    if (state.effect) state.effect->stop();
  });
}

void QtSoundPlayer::setReleaseMode(ReleaseMode mode) {
  post([mode](State& state) { state.mode = mode; });
}

void QtSoundPlayer::play(std::string_view asset) {
  const std::filesystem::path file = _resolve ? _resolve(asset) : std::filesystem::path(asset);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw std::runtime_error("Sound asset not found: " + file.string());
  }
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  post([url](State& state) {
    QSoundEffect& sound = state.sound();
    if (sound.source() != url) sound.setSource(url);
    sound.setLoopCount(state.mode == ReleaseMode::loop ? QSoundEffect::Infinite : 1);
    sound.play();
  });
}

const QSoundEffect* QtSoundPlayer::effect() const {
  return _state->effect.get();
}

AudioPlayerFactory qtSoundPlayerFactory(QtSoundPlayer::AssetResolver resolve) {
  return [resolve = std::move(resolve)](std::string playerId) -> std::unique_ptr<AudioPlayer> {
    return std::make_unique<QtSoundPlayer>(std::move(playerId), resolve);
  };
}

}  // namespace zt::platform::qt
