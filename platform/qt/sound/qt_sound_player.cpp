/*
 * Plays sounds through an effect that comes from a module loaded at run time. Public calls may
 * come from other threads: each wraps its work in a closure that is queued to the application
 * object and runs on the Qt thread against a shared State. Finding the asset and loading the
 * module happen before queueing, on the calling thread, so their errors reach the caller of play.
 */
#include "platform/qt/sound/qt_sound_player.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QUrl>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/qt/sound/sound_effect.h"

namespace zt::platform::qt {

namespace {

// The module's maker, loaded the first time it is asked for; never unloaded (Qt Multimedia
// keeps threads and plugins of its own). Throws std::runtime_error when it cannot be loaded.
MakeSoundEffect soundModule(const std::filesystem::path& module) {
  // The lock covers both the lookup and the load, so players on different threads load a module
  // once. A failed load is not stored, and the next play tries again.
  static std::mutex mutex;
  static std::map<std::filesystem::path, MakeSoundEffect> loaded;
  const std::lock_guard lock(mutex);
  if (const auto found = loaded.find(module); found != loaded.end()) return found->second;
  // Resolving every symbol now makes a missing library function fail here, not in the middle of
  // playback.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto make =
      handle ? reinterpret_cast<MakeSoundEffect>(::dlsym(handle, kMakeSoundEffect)) : nullptr;
  if (!make) {
    const char* error = ::dlerror();
    throw std::runtime_error("Cannot load the sound module " + module.string() + ": " +
                             (error ? error : "no maker"));
  }
  loaded.emplace(module, make);
  return make;
}

}  // namespace

// Held by the player and by each queued closure, so work still waiting in the queue outlives the
// player.
struct QtSoundPlayer::State {
  QString id;
  std::unique_ptr<SoundEffect> effect;  // made and used on the Qt thread only
  ReleaseMode mode = ReleaseMode::stop;

  SoundEffect& sound(MakeSoundEffect make) {
    // The first play makes the effect; later ones reuse it.
    if (!effect) effect.reset(make(id));
    return *effect;
  }
};

QtSoundPlayer::QtSoundPlayer(std::string playerId, AssetResolver resolve,
                             std::filesystem::path module)
    : _resolve(std::move(resolve)), _module(std::move(module)), _state(std::make_shared<State>()) {
  _state->id = QString::fromStdString(playerId);
}

QtSoundPlayer::~QtSoundPlayer() {
  // The effect goes on the Qt thread, after the calls queued before.
  post([](State& state) { state.effect.reset(); });
}

// The closure holds its own reference to the State and does not touch the player, which may be
// gone when it runs.
void QtSoundPlayer::post(std::function<void(State&)> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [state = _state, work = std::move(work)] { work(*state); }, Qt::QueuedConnection);
}

void QtSoundPlayer::stop() {
  post([](State& state) {
    // A stop before the first play has nothing to silence and does not create an effect.
    if (state.effect) state.effect->stop();
  });
}

// Read when a play runs, so a sound already playing keeps its looping until the next play.
void QtSoundPlayer::setReleaseMode(ReleaseMode mode) {
  post([mode](State& state) { state.mode = mode; });
}

void QtSoundPlayer::play(std::string_view asset) {
  const std::filesystem::path file = _resolve ? _resolve(asset) : std::filesystem::path(asset);
  // With an error code, an unreadable path counts as a missing file instead of throwing a
  // filesystem error.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw std::runtime_error("Sound asset not found: " + file.string());
  }
  const MakeSoundEffect make = soundModule(_module);
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
  post([url, make](State& state) { state.sound(make).play(url, state.mode == ReleaseMode::loop); });
}

const QSoundEffect* QtSoundPlayer::effect() const {
  return _state->effect ? &_state->effect->effect() : nullptr;
}

AudioPlayerFactory qtSoundPlayerFactory(QtSoundPlayer::AssetResolver resolve,
                                        std::filesystem::path module) {
  // The factory keeps the resolver and module path, and hands each player its own copies.
  return [resolve = std::move(resolve),
          module = std::move(module)](std::string playerId) -> std::unique_ptr<AudioPlayer> {
    return std::make_unique<QtSoundPlayer>(std::move(playerId), resolve, module);
  };
}

}  // namespace zt::platform::qt
