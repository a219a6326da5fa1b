#include "app/pages/floating/floating_program_host.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include "app/model/floating_call/compute_desktop_floating_call_state.h"
#include "app/provider/call/call_service.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/device_info/device_full_info_provider.h"
#include "app/provider/floating_call/desktop_floating_call_preferences_service.h"
#include "app/provider/floating_call/floating_call_core.h"
#include "app/provider/floating_call/floating_group_calls.h"
#include "app/provider/floating_message/desktop_floating_message_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/locale/locale_settings.h"
#include "app/provider/settings/settings_provider.h"
#include "app/widget/desktop/desktop_shell.h"
#include "common/util/logger.h"
#include "platform/qt/qt_thread.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;
namespace state = platform::state;
namespace qt = platform::qt;

namespace {

const common::Logger kLog("Zentrove.DesktopFloatingWindowService");

template <typename T>
const T& orEmpty(const std::shared_ptr<const T>& value) {
  static const T empty{};
  return value ? *value : empty;
}

// A coroutine function, not a lambda: its arguments live in its own frame until it ends.
asio::awaitable<void> runOnCore(state::Container* c,
                                std::function<asio::awaitable<void>(state::Container&)> work,
                                QPointer<QObject> self, FloatingWindowHost::Done done,
                                std::string what) {
  std::optional<std::string> error;
  try {
    auto running = work(*c);
    co_await std::move(running);
  } catch (const std::exception& e) {
    error = e.what();
    if (!what.empty()) kLog.warning(what, *error);
  }
  if (self && done) qt::postToQt(self, [done, error] { done(error); });
}

}  // namespace

FloatingProgramHost::FloatingProgramHost(state::Container& container, DesktopShell& shell,
                                         Hooks hooks, QObject* parent)
    : QObject(parent), _container(&container), _shell(shell), _hooks(std::move(hooks)) {}

FloatingProgramHost::~FloatingProgramHost() = default;

void FloatingProgramHost::start() {
  state::Container* c = _container;
  const platform::CallbackTarget back = qt::qtTarget(this);
  c->home().post([c, back, this] {
    // Snapshots off the core loop need the services made.
    try {
      c->read(callProvider);
      c->read(chatProvider);
      c->read(groupProvider);
      c->read(desktopFloatingMessageProvider);
      c->read(desktopFloatingCallPreferencesProvider);
    } catch (const std::exception& e) {
      kLog.warning("The floating call window has no state to show", std::string(e.what()));
      return;
    }
    // Without the group calls there are no rooms; without the own device the rooms lack their
    // own participant.
    Optional optional;
    try {
      c->read(floatingGroupCallsProvider);
      optional.groupCalls = true;
    } catch (const std::exception& e) {
      kLog.warning("The floating call window sees no group calls", std::string(e.what()));
    }
    try {
      c->read(deviceFullInfoProvider);
      optional.device = true;
    } catch (const std::exception& e) {
      kLog.warning("The floating call window does not know this device", std::string(e.what()));
    }
    back.post([this, optional] { watch(optional); });
  });
}

void FloatingProgramHost::watch(Optional optional) {
  if (!_container) return;
  state::Container& c = *_container;
  const platform::CallbackTarget target = qt::qtTarget(this);
  auto changed = [this](const auto&) { inputsChanged(); };
  _subscriptions.push_back(c.watch(callProvider, changed, target));
  // The chat changes with every file of a session; a look at the newest once a frame is enough.
  _subscriptions.push_back(c.watch(chatProvider, changed, qt::latestPerFrameQtTarget(this)));
  _optional = optional;
  if (optional.groupCalls)
    _subscriptions.push_back(c.watch(floatingGroupCallsProvider, changed, target));
  _subscriptions.push_back(c.watch(groupProvider, changed, target));
  _subscriptions.push_back(c.watch(desktopFloatingMessageProvider, changed, target));
  _subscriptions.push_back(c.watch(desktopFloatingCallPreferencesProvider, changed, target));
  if (optional.device) _subscriptions.push_back(c.watch(deviceFullInfoProvider, changed, target));
  _subscriptions.push_back(c.watch(
      settingsProvider, [](const SettingsState& s) { return s.locale; },
      [this](const std::optional<std::string>&) { inputsChanged(); }, target));
  inputsChanged();
}

void FloatingProgramHost::detach() {
  _subscriptions.clear();
  _container = nullptr;
}

void FloatingProgramHost::inputsChanged() {
  if (!_container) return;
  state::Container& c = *_container;
  _call = c.snapshot(callProvider);
  _chat = c.snapshot(chatProvider);
  if (_optional.groupCalls) _groupCalls = c.snapshot(floatingGroupCallsProvider);
  _groups = c.snapshot(groupProvider);
  _message = c.snapshot(desktopFloatingMessageProvider);
  _preferences = c.snapshot(desktopFloatingCallPreferencesProvider);
  if (_optional.device)
    if (auto device = c.snapshot(deviceFullInfoProvider)) _ownFingerprint = device->fingerprint;
  DesktopFloatingCallState derived = derive();
  std::string json = derived.toJson().dump();
  if (_lastJson == json) return;
  _lastJson = std::move(json);
  if (_syncScheduled) return;
  _syncScheduled = true;
  // After the current frame, with the state as it is then.
  QTimer::singleShot(0, this, [this] {
    _syncScheduled = false;
    if (_container && _hooks.stateChanged) _hooks.stateChanged(derive());
  });
}

DesktopFloatingCallState FloatingProgramHost::derive() const {
  // Simplified Chinese has the call texts of its own; every other language reads English.
  const bool english = LocaleSettings::instance().currentLocale() != AppLocale::zhCn;
  return computeDesktopFloatingCallState({orEmpty(_call), orEmpty(_chat), orEmpty(_groupCalls),
                                          orEmpty(_groups).groups, orEmpty(_message),
                                          orEmpty(_preferences), _ownFingerprint, english});
}

DesktopFloatingCallPreferencesState FloatingProgramHost::preferences() const {
  return orEmpty(_preferences);
}

std::optional<CallStatus> FloatingProgramHost::activeCallStatus() const {
  const auto& session = orEmpty(_call).activeSession;
  return session ? std::optional<CallStatus>(session->status) : std::nullopt;
}

FloatingGroupCallView FloatingProgramHost::groupCalls() const {
  return orEmpty(_groupCalls);
}

std::string FloatingProgramHost::ownFingerprint() const {
  return _ownFingerprint;
}

bool FloatingProgramHost::mainWindowMinimized() const {
  return _shell.window().isMinimized();
}

void FloatingProgramHost::showFromTray() {
  _shell.showFromTray();
}

void FloatingProgramHost::popToRoot() {
  if (_hooks.popToRoot) _hooks.popToRoot();
}

FloatingDisplay FloatingProgramHost::primaryDisplay() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) throw std::runtime_error("No primary display");
  const QRect visible = screen->availableGeometry();
  FloatingDisplay display;
  display.fullSize = screen->geometry().size();
  if (visible.isValid()) {
    display.visiblePosition = visible.topLeft();
    display.visibleSize = visible.size();
  }
  return display;
}

void FloatingProgramHost::confirmEndForEveryone(const std::string& roomName,
                                                std::function<void(bool)> answer) {
  QWidget* parent = _hooks.dialogParent ? _hooks.dialogParent() : nullptr;
  auto* box = new QMessageBox(
      QMessageBox::Question, QStringLiteral("End group call"),
      QStringLiteral("End the call in %1 for everyone?").arg(QString::fromStdString(roomName)),
      QMessageBox::Yes | QMessageBox::Cancel, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::finished, this,
          [answer](int result) { answer(result == QMessageBox::Yes); });
  box->open();
}

void FloatingProgramHost::run(std::function<void(state::Container&)> work, Done done) {
  runAsync(
      "",
      [work](state::Container& c) -> asio::awaitable<void> {
        work(c);
        co_return;
      },
      std::move(done));
}

void FloatingProgramHost::runAsync(std::string what,
                                   std::function<asio::awaitable<void>(state::Container&)> work,
                                   Done done) {
  if (!_container) {
    if (done) done(std::string("The program is closing"));
    return;
  }
  _container->home().spawn(runOnCore(_container, std::move(work), QPointer<QObject>(this),
                                     std::move(done), std::move(what)));
}

void FloatingProgramHost::showWindow() {
  run([](state::Container& c) { c.notifier(desktopFloatingCallPreferencesProvider).showWindow(); },
      {});
}

void FloatingProgramHost::hideWindow() {
  run([](state::Container& c) { c.notifier(desktopFloatingCallPreferencesProvider).hideWindow(); },
      {});
}

void FloatingProgramHost::setOffset(FloatingCallOffset offset, Done done) {
  runAsync(
      "Failed to store the floating window's position",
      [offset](state::Container& c) {
        return c.notifier(desktopFloatingCallPreferencesProvider).setOffset(offset);
      },
      std::move(done));
}

void FloatingProgramHost::prepareOpenTarget(DesktopFloatingCallOpenTarget target, Prepared done) {
  auto resolved = std::make_shared<std::optional<DesktopFloatingCallOpenTarget>>();
  runAsync(
      "Failed to open the conversation",
      [target, resolved](state::Container& c) -> asio::awaitable<void> {
        auto preparing = prepareFloatingOpenTarget(c, target);
        *resolved = co_await std::move(preparing);
      },
      [resolved, done](std::optional<std::string> error) { done(*resolved, error); });
}

void FloatingProgramHost::acceptCall(Done done) {
  runAsync(
      "Failed to accept the call",
      [](state::Container& c) { return c.notifier(callProvider).acceptIncomingCall(); },
      std::move(done));
}

void FloatingProgramHost::declineCall(Done done) {
  runAsync(
      "Failed to decline the call",
      [](state::Container& c) { return c.notifier(callProvider).declineIncomingCall(); },
      std::move(done));
}

void FloatingProgramHost::hangupCall(Done done) {
  runAsync(
      "Failed to hang up",
      [](state::Container& c) { return c.notifier(callProvider).hangupCall(); }, std::move(done));
}

void FloatingProgramHost::toggleCallMute(Done done) {
  run([](state::Container& c) { c.notifier(callProvider).toggleCallMute(); }, std::move(done));
}

void FloatingProgramHost::answerGroupInvite(std::string roomId, bool accepted, Done done) {
  runAsync(
      "Failed to answer the group call",
      [roomId, accepted](state::Container& c) {
        return c.read(floatingGroupCallCommandsProvider)->answerInvite(roomId, accepted);
      },
      std::move(done));
}

void FloatingProgramHost::endGroupRoom(std::string roomId, Done done) {
  runAsync(
      "Failed to end the group call",
      [roomId](state::Container& c) {
        return c.read(floatingGroupCallCommandsProvider)->endRoom(roomId);
      },
      std::move(done));
}

void FloatingProgramHost::leaveGroupRoom(std::string roomId, Done done) {
  runAsync(
      "Failed to leave the group call",
      [roomId](state::Container& c) {
        return c.read(floatingGroupCallCommandsProvider)->leaveRoom(roomId);
      },
      std::move(done));
}

void FloatingProgramHost::toggleGroupMute(std::string roomId, Done done) {
  runAsync(
      "Failed to mute the group call",
      [roomId](state::Container& c) {
        return c.read(floatingGroupCallCommandsProvider)->toggleMute(roomId);
      },
      std::move(done));
}

void FloatingProgramHost::hideMessage(Done done) {
  run([](state::Container& c) { c.notifier(desktopFloatingMessageProvider).hide(); },
      std::move(done));
}

}  // namespace zt::app
