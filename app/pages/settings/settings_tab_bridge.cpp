/*
 * Carries settings state from the container to the Qt widgets and carries their changes back.
 * Incoming state is copied into members on the Qt thread and announced with changed(), so the
 * screens read plain copies and never wait for the core loop. A change is wrapped as a coroutine,
 * posted to the container's home loop, and its outcome comes back on the Qt thread as a short
 * error text or none. The shared guard is _container: detach() nulls it, and requests made after
 * that are dropped without calling their callback. QPointer copies of the bridge let late answers
 * find out that it is gone.
 */
#include "app/pages/settings/settings_tab_bridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <boost/asio/post.hpp>

#include "app/provider/avatar/profile_avatar_service.h"
#include "app/provider/chat/chat_archive_actions.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/ui_message.h"
#include "app/provider/network/server/server_provider.h"
#include "app/provider/settings/settings_provider.h"
#include "app/util/blocking_pool_provider.h"
#include "common/util/logger.h"
#include "platform/qt/answer_on_qt.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("SettingsTab");

// A failed request shows one short sentence for its error.
std::string failedRequest(const std::exception_ptr& failure) {
  // The log gets the full description of the exception, the caller only the simplified sentence,
  // so details missing on the screen are found here.
  kLog.warning("A settings request failed", common::describeException(failure));
  return simplifyUiMessage(failure);
}

}  // namespace

// Registers the watches first and then asks for the current values once. In the other order, a
// change that falls between reading and watching would be lost.
SettingsTabBridge::SettingsTabBridge(state::Container& container,
                                     std::function<void(const std::string&)> showSnack,
                                     QObject* parent)
    : QObject(parent), _container(&container), _showSnack(std::move(showSnack)) {
  // Binds the watch callbacks to this object's thread, so they may write the members and emit
  // changed() without a lock.
  const platform::CallbackTarget target = qt::qtTarget(this);
  _subscriptions.push_back(_container->watch(
      settingsTabControllerProvider, [this](const SettingsTabVm& vm) { apply(vm); }, target));
  _subscriptions.push_back(_container->watch(
      notificationSettingsProvider,
      [this](const NotificationSettings& s) {
        _notifications = s;
        emit changed();
      },
      target));
  _subscriptions.push_back(_container->watch(
      profileAvatarProvider,
      [this](const std::optional<std::string>& avatar) {
        _avatar = avatar;
        emit changed();
      },
      target));
  // Watches report changes only: the values come once, after the watches are in place.
  QPointer<SettingsTabBridge> self(this);
  // The posted work keeps the bare container pointer, because _container belongs to the Qt thread
  // and may be nulled by detach() before the loop gets to it.
  state::Container* c = _container;
  c->home().post([c, self] {
    // Separate optionals keep what was read before a failure. If the notification snapshot throws,
    // vm still holds its value and is applied, while the other two stay empty.
    std::optional<SettingsTabVm> vm;
    std::optional<NotificationSettings> notifications;
    std::optional<std::string> avatar;
    try {
      vm = *c->snapshot(settingsTabControllerProvider);
      notifications = *c->snapshot(notificationSettingsProvider);
      avatar = *c->snapshot(profileAvatarProvider);
    } catch (...) {
      kLog.warning("A settings state is missing",
                   common::describeException(std::current_exception()));
    }
    if (!self) return;
    qt::postToQt(self, [self, vm, notifications, avatar] {
      // Tested again after the hop: the bridge can be destroyed while this call waits in the Qt
      // queue.
      if (!self) return;
      if (notifications) self->_notifications = *notifications;
      // None is a regular value for the avatar, so it is assigned without a test, unlike the two
      // states around it.
      self->_avatar = avatar;
      // Applied last because apply() emits changed(): the screens then find the notifications and
      // the avatar already in place.
      if (vm) self->apply(*vm);
    });
  });
}

SettingsTabBridge::~SettingsTabBridge() {
  detach();
}

// Dropping the subscriptions ends the watches, and the null pointer is what run() and the direct
// posts test before they queue anything. Callbacks of later requests are not called, so a screen
// must not wait for one after this.
void SettingsTabBridge::detach() {
  _subscriptions.clear();
  _container = nullptr;
}

// The name and model fields follow the settings; port, timeout and multicast are filled once.
void SettingsTabBridge::apply(const SettingsTabVm& vm) {
  // Must be worked out before _vm is overwritten. The first model finds a default _vm and an empty
  // port field. Suppose it brings port 5000 and the user then types 6000: the next model no longer
  // counts as first, and 6000 stays.
  const bool first = _vm == SettingsTabVm{} && _fields.port.isEmpty();
  _vm = vm;
  const QString alias = QString::fromStdString(vm.settings.alias);
  if (_fields.alias != alias) _fields.alias = alias;
  // The stored model wins, then the one the device reports, then an empty text.
  const QString model = QString::fromStdString(
      vm.settings.deviceModel.value_or(vm.deviceInfo.deviceModel.value_or(std::string())));
  if (_fields.deviceModel != model) _fields.deviceModel = model;
  if (first) {
    _fields.port = QString::number(vm.settings.port);
    _fields.timeout = QString::number(vm.settings.discoveryTimeout);
    _fields.multicast = QString::fromStdString(vm.settings.multicastGroup);
  }
  emit changed();
}

// The common path of most requests: hop to the home loop, start the coroutine there, and bring its
// end back to the Qt thread, with failedRequest turning an exception into the text that done
// receives. Work is a lambda that is itself a coroutine, so its captures live in the lambda object
// and not in the coroutine's frame. That object has to stay alive until the coroutine ends.
template <typename Work>
void SettingsTabBridge::run(Work work, SettingsDone done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  // The lambda is mutable because work and done are moved out of its captures; it can therefore
  // run only once.
  c->home().post([c, work = std::move(work), self, done = std::move(done)]() mutable {
    c->spawnDetached(qt::answerOnQt(std::move(work), self, std::move(done), failedRequest));
  });
}

// The notifier is looked up inside the coroutine, so on the home loop and not on the Qt thread.
// The provider is captured by reference and used after this method has returned, so pass a
// long-lived provider object and no temporary. With a null container the lambda is still built,
// but run() drops it before c is used.
template <typename Provider, typename Call>
void SettingsTabBridge::runOn(const Provider& provider, Call call, SettingsDone done) {
  state::Container* c = _container;
  run(
      [c, &provider, call = std::move(call)]() -> asio::awaitable<void> {
        auto working = call(c->notifier(provider));
        co_await std::move(working);
      },
      std::move(done));
}

// The text is captured by copy. The caller's reference may have ended by the time the home loop
// runs the call, which holds for the other setters with reference parameters too.
void SettingsTabBridge::setAlias(const std::string& alias, SettingsDone done) {
  runOn(
      settingsProvider, [alias](auto& s) { return s.setAlias(alias); }, std::move(done));
}

// Has its own path instead of run() because a value comes back, not just success or an error. The
// name is posted to the Qt thread from inside the coroutine, after the await. When making the name
// throws, that step is skipped, so the name field keeps its text and done is not called.
void SettingsTabBridge::regenerateDefaultAlias(std::function<void(std::string)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<SettingsTabBridge> self(this);
  c->home().post([c, self, done] {
    auto work = [c, self, done]() -> asio::awaitable<void> {
      auto making = c->notifier(settingsProvider).regenerateDefaultAlias();
      const std::string name = co_await std::move(making);
      if (self)
        qt::postToQt(self, [self, name, done] {
          if (!self) return;
          // The field is set before changed() and done, so both already see the new name.
          self->_fields.alias = QString::fromStdString(name);
          emit self->changed();
          if (done) done(name);
        });
    };
    c->spawnDetached(qt::answerOnQt(std::move(work), QPointer<QObject>(self.data()), SettingsDone{},
                                    failedRequest));
  });
}

// Theme and colour changes go through the controller, not the settings provider, and take no
// callback: the result shows when the watched model changes.
void SettingsTabBridge::changeTheme(ThemeMode mode) {
  runOn(settingsTabControllerProvider, [mode](auto& s) { return s.changeTheme(mode); }, {});
}

void SettingsTabBridge::changeColorMode(ColorMode mode) {
  runOn(settingsTabControllerProvider, [mode](auto& s) { return s.changeColorMode(mode); }, {});
}

// Works in two steps on two threads: the choice is stored on the core loop, and the texts are
// switched by the callback on the Qt thread.
void SettingsTabBridge::setLocale(std::optional<std::string> languageTag, SettingsDone done) {
  state::Container* c = _container;
  QPointer<SettingsTabBridge> self(this);
  auto switchTexts = [self, languageTag, done](std::optional<std::string> error) {
    // The texts change only once the choice is stored. After a failure the old language stays on
    // the screen and matches what the settings hold.
    if (!error) {
      LocaleSettings& locales = LocaleSettings::instance();
      if (languageTag)
        locales.setLocaleRaw(*languageTag);
      else
        locales.useDeviceLocale();
      // Every widget hears of it and shows its texts again.
      QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::LanguageChange));
    }
    // Called after the switch, so a caller that reads texts in done gets the new language.
    if (done) done(error);
  };
  run(
      [c, languageTag]() -> asio::awaitable<void> {
        auto storing = c->notifier(settingsProvider).setLocale(languageTag);
        co_await std::move(storing);
      },
      std::move(switchTexts));
}

void SettingsTabBridge::setFlag(SettingKey<bool> key, bool value, SettingsDone done) {
  runOn(
      settingsProvider, [key, value](auto& s) { return s.set(key, value); }, std::move(done));
}

void SettingsTabBridge::setNumber(SettingKey<std::int64_t> key, std::int64_t value,
                                  SettingsDone done) {
  runOn(
      settingsProvider, [key, value](auto& s) { return s.set(key, value); }, std::move(done));
}

void SettingsTabBridge::setMulticastGroup(const std::string& group, SettingsDone done) {
  runOn(
      settingsProvider, [group](auto& s) { return s.setMulticastGroup(group); }, std::move(done));
}

void SettingsTabBridge::setDeviceType(common::DeviceType type) {
  runOn(settingsProvider, [type](auto& s) { return s.setDeviceType(type); }, {});
}

void SettingsTabBridge::setDeviceModel(const std::string& model) {
  runOn(settingsProvider, [model](auto& s) { return s.setDeviceModel(model); }, {});
}

void SettingsTabBridge::setDestination(std::optional<std::string> folder) {
  runOn(settingsProvider, [folder](auto& s) { return s.setDestination(folder); }, {});
}

void SettingsTabBridge::setNetworkWhitelist(std::optional<std::vector<std::string>> patterns,
                                            SettingsDone done) {
  runOn(
      settingsProvider, [patterns](auto& s) { return s.setNetworkWhitelist(patterns); },
      std::move(done));
}

void SettingsTabBridge::setNetworkBlacklist(std::optional<std::vector<std::string>> patterns,
                                            SettingsDone done) {
  runOn(
      settingsProvider, [patterns](auto& s) { return s.setNetworkBlacklist(patterns); },
      std::move(done));
}

// The seven switches have separate setters, so this maps them by hand instead of using a key like
// setFlag(). A new NotificationSwitch value needs its own case here: without one the request would
// end without an error and store nothing.
void SettingsTabBridge::setNotification(NotificationSwitch which, bool on) {
  state::Container* c = _container;
  run(
      [c, which, on]() -> asio::awaitable<void> {
        NotificationSettingsService& s = c->notifier(notificationSettingsProvider);
        switch (which) {
          case NotificationSwitch::messageNotifications:
            co_await s.setEnableMessageNotifications(on);
            break;
          case NotificationSwitch::callNotifications:
            co_await s.setEnableCallNotifications(on);
            break;
          case NotificationSwitch::messagePreview:
            co_await s.setShowMessagePreview(on);
            break;
          case NotificationSwitch::messageSound:
            co_await s.setPlayMessageSound(on);
            break;
          case NotificationSwitch::callRingtone:
            co_await s.setPlayCallRingtone(on);
            break;
          case NotificationSwitch::messageVibration:
            co_await s.setVibrateOnMessage(on);
            break;
          case NotificationSwitch::callVibration:
            co_await s.setVibrateOnCall(on);
            break;
        }
      },
      {});
}

// A switch the system refused leaves the model as it was: the screens are told anyway, so
// the switch shows the real state again.
SettingsDone SettingsTabBridge::springBack(SettingsDone done) {
  QPointer<SettingsTabBridge> self(this);
  // Wraps the caller's callback and emits on success as well as on failure. The signal comes
  // first, so the switches are redrawn before the caller reacts to the error.
  return [self, done](std::optional<std::string> error) {
    if (self) emit self->changed();
    if (done) done(error);
  };
}

void SettingsTabBridge::toggleAutoStart(SettingsDone done) {
  runOn(
      settingsTabControllerProvider, [](auto& s) { return s.toggleAutoStart(); },
      springBack(std::move(done)));
}

void SettingsTabBridge::toggleAutoStartLaunchHidden(SettingsDone done) {
  runOn(
      settingsTabControllerProvider, [](auto& s) { return s.toggleAutoStartLaunchHidden(); },
      springBack(std::move(done)));
}

void SettingsTabBridge::toggleShowInContextMenu(SettingsDone done) {
  runOn(
      settingsTabControllerProvider, [](auto& s) { return s.toggleShowInContextMenu(); },
      springBack(std::move(done)));
}

// Shows its error as a snack itself and still hands it to done, so a caller should not show it a
// second time.
void SettingsTabBridge::startServer(SettingsDone done) {
  state::Container* c = _container;
  QPointer<SettingsTabBridge> self(this);
  run(
      [c]() -> asio::awaitable<void> {
        co_await c->notifier(settingsTabControllerProvider).startServer();
      },
      [self, done](std::optional<std::string> error) {
        if (self && error) self->showSnack(*error);
        if (done) done(error);
      });
}

// Restarts the server and then puts the alias and port of the running one into the edit fields,
// which apply() alone would not do for the port. An error is shown as a snack and passed on to
// done.
void SettingsTabBridge::restartServer(SettingsDone done) {
  state::Container* c = _container;
  QPointer<SettingsTabBridge> self(this);
  run(
      [c, self]() -> asio::awaitable<void> {
        auto restarting = c->notifier(settingsTabControllerProvider).restartServer();
        // The fields are told before the multicast step can fail.
        std::optional<ServerSummary> started;
        // Kept instead of thrown at once, so the code below can still update the fields. It is
        // thrown again at the end and reaches the callback like any other failure.
        std::exception_ptr failure;
        try {
          started = co_await std::move(restarting);
        } catch (...) {
          failure = std::current_exception();
        }
        // A failed restart leaves no server to show: the fields keep what the settings hold.
        const std::optional<ServerSummary> shown =
            started ? started : c->snapshot(settingsTabControllerProvider)->serverState;
        if (shown && self)
          qt::postToQt(self, [self, shown] {
            if (!self) return;
            self->_fields.alias = QString::fromStdString(shown->alias);
            self->_fields.port = QString::number(shown->port);
            emit self->changed();
          });
        // Comes after the fields were posted; thrown earlier, it would skip them.
        if (failure) std::rethrow_exception(failure);
      },
      [self, done](std::optional<std::string> error) {
        if (self && error) self->showSnack(*error);
        if (done) done(error);
      });
}

// Unlike starting and restarting, this shows no snack. The error goes to done only, so the caller
// decides what to show.
void SettingsTabBridge::stopServer(SettingsDone done) {
  runOn(
      settingsTabControllerProvider, [](auto& s) { return s.stopServer(); }, std::move(done));
}

// The setter gives nothing to await and nothing to report, so it is posted directly. That skips
// run(), hence the null test of its own.
void SettingsTabBridge::setAdvanced(bool value) {
  state::Container* c = _container;
  if (!c) return;
  c->home().post([c, value] { c->notifier(settingsTabControllerProvider).setAdvanced(value); });
}

// The path and passphrase are copied into the coroutine, because the archive work outlives this
// call. The action is built on the home loop and moved into the dispatch; done hears the outcome
// on the Qt thread.
void SettingsTabBridge::exportChatArchive(std::filesystem::path path, std::string passphrase,
                                          SettingsDone done) {
  state::Container* c = _container;
  run(
      [c, path, passphrase]() -> asio::awaitable<void> {
        ExportChatArchiveAction action(path, passphrase);
        co_await c->dispatchAsync(std::move(action));
      },
      std::move(done));
}

void SettingsTabBridge::importChatArchive(std::filesystem::path path, std::string passphrase,
                                          SettingsDone done) {
  state::Container* c = _container;
  run(
      [c, path, passphrase]() -> asio::awaitable<void> {
        ImportChatArchiveAction action(path, passphrase);
        co_await c->dispatchAsync(std::move(action));
      },
      std::move(done));
}

// Three steps in a fixed order: store the alias, store the avatar, announce both. An exception
// ends the chain. If storing the avatar fails, the new alias stays stored but updateProfile() is
// not reached from here.
void SettingsTabBridge::setProfile(const std::string& alias,
                                   std::optional<std::string> avatarBase64, SettingsDone done) {
  state::Container* c = _container;
  run(
      [c, alias, avatarBase64]() -> asio::awaitable<void> {
        auto storingAlias = c->notifier(settingsProvider).setAlias(alias);
        co_await std::move(storingAlias);
        auto storingAvatar = c->notifier(profileAvatarProvider).setAvatarBase64(avatarBase64);
        co_await std::move(storingAvatar);
        // Read back after storing, so the server is given what the provider now holds and not the
        // raw argument.
        const std::optional<std::string> avatar = *c->snapshot(profileAvatarProvider);
        c->notifier(serverProvider).updateProfile(alias, avatar);
      },
      std::move(done));
}

void SettingsTabBridge::listInterfaces(
    std::function<void(std::vector<common::NetworkInterface>)> done) {
  state::Container* c = _container;
  if (!c) return;
  QPointer<QObject> self(this);
  // Copied on the Qt thread, so a later change of the public member does not reach a listing
  // already under way.
  common::NetworkInterfaceSource source = interfaceSource;
  c->home().post([c, self, done, source] {
    std::shared_ptr<platform::BlockingPool> pool;
    try {
      pool = c->read(blockingPoolProvider);
    } catch (...) {
      return;
    }
    // Reading the interfaces may block, so it runs on the pool and holds up neither the home loop
    // nor the Qt thread.
    asio::post(pool->executor(), [self, done, source] {
      std::vector<common::NetworkInterface> found;
      try {
        found = source();
      } catch (const std::exception& e) {
        // A standard exception leaves found empty, so the caller gets an empty list instead of an
        // error.
        kLog.warning("Listing the network interfaces failed", std::string(e.what()));
      }
      // The result goes straight from the pool to the Qt thread. done is called without a test, so
      // it has to hold a function.
      if (self) qt::postToQt(self, [done, found] { done(found); });
    });
  });
}

// Without a function the message is dropped. Call it on the Qt thread, as the server callbacks
// above do.
void SettingsTabBridge::showSnack(const std::string& message) {
  if (_showSnack) _showSnack(message);
}

}  // namespace zt::app
