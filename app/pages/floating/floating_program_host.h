#pragma once
// The floating window service's outside world in the program: the inputs of the floating
// state watched from the container (each change derives the state; a changed JSON text is
// handed on after the current frame, as the watcher of the root view does), the main window,
// the primary display, and the commands run as the services' actions on the core loop.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/pages/floating/floating_window_host.h"
#include "platform/state/subscription.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

class DesktopShell;
struct CallState;
struct ChatState;
struct GroupState;
struct DesktopFloatingMessageState;

class FloatingProgramHost final : public QObject, public FloatingWindowHost {
  Q_OBJECT
 public:
  struct Hooks {
    std::function<void()> popToRoot;
    std::function<QWidget*()> dialogParent;
    // A newly derived state whose JSON differs from the last one handed on.
    std::function<void(DesktopFloatingCallState)> stateChanged;
  };

  FloatingProgramHost(platform::state::Container& container, DesktopShell& shell, Hooks hooks,
                      QObject* parent = nullptr);
  ~FloatingProgramHost() override;

  // Creates the watched services on the core loop, then starts watching them here.
  void start();
  // Drops the watches; every later command fails. Before the container goes.
  void detach();

  DesktopFloatingCallState derive() const override;
  DesktopFloatingCallPreferencesState preferences() const override;
  std::optional<CallStatus> activeCallStatus() const override;
  FloatingGroupCallView groupCalls() const override;
  std::string ownFingerprint() const override;
  bool mainWindowMinimized() const override;
  void showFromTray() override;
  void popToRoot() override;
  FloatingDisplay primaryDisplay() const override;
  void confirmEndForEveryone(const std::string& roomName,
                             std::function<void(bool)> answer) override;
  void showWindow() override;
  void hideWindow() override;
  void setOffset(FloatingCallOffset offset, Done done) override;
  void prepareOpenTarget(DesktopFloatingCallOpenTarget target, Prepared done) override;
  void acceptCall(Done done) override;
  void declineCall(Done done) override;
  void hangupCall(Done done) override;
  void toggleCallMute(Done done) override;
  void answerGroupInvite(std::string roomId, bool accepted, Done done) override;
  void endGroupRoom(std::string roomId, Done done) override;
  void leaveGroupRoom(std::string roomId, Done done) override;
  void toggleGroupMute(std::string roomId, Done done) override;
  void hideMessage(Done done) override;

 private:
  struct Optional {
    bool groupCalls = false;
    bool device = false;
  };
  void watch(Optional optional);
  void inputsChanged();
  // Runs work on the core loop; done hears of its end on the Qt thread.
  void run(std::function<void(platform::state::Container&)> work, Done done);
  void runAsync(std::string what,
                std::function<boost::asio::awaitable<void>(platform::state::Container&)> work,
                Done done);

  platform::state::Container* _container;
  DesktopShell& _shell;
  Hooks _hooks;
  std::shared_ptr<const CallState> _call;
  std::shared_ptr<const ChatState> _chat;
  std::shared_ptr<const FloatingGroupCallView> _groupCalls;
  std::shared_ptr<const GroupState> _groups;
  std::shared_ptr<const DesktopFloatingMessageState> _message;
  std::shared_ptr<const DesktopFloatingCallPreferencesState> _preferences;
  std::string _ownFingerprint;
  Optional _optional;
  std::optional<std::string> _lastJson;
  bool _syncScheduled = false;
  std::vector<platform::state::Subscription> _subscriptions;
};

}  // namespace zt::app
