#pragma once
// The main window's side of the floating call window: creates it through the secondary
// windows, places it, pushes each derived state to it, shows and hides it, hands an active
// call over to the main window while that is in view, brings the floating window back when the
// main window is minimised, and runs the commands the floating window sends. Qt thread only.

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/floating_call/desktop_floating_call_state.h"
#include "app/pages/floating/floating_window_host.h"
#include "platform/qt/window/secondary_windows.h"

namespace zt::app {

inline constexpr int kFloatingWindowWidth = 264;
inline constexpr int kFloatingWindowHeight = 88;
inline constexpr int kFloatingWindowMargin = 24;
inline constexpr QRect kFallbackDisplayArea{0, 0, 1600, 900};
inline constexpr double kFloatingCoordinateBound = 10000;
// A creation that has not answered by then is given up, so callers waiting for it go on.
inline constexpr std::chrono::milliseconds kFloatingCreateTimeout{5000};
// Window managers place and raise a new window at their own pace after a minimise: showing it
// again a few times lets the last one win.
inline constexpr int kReviveDelaysMs[] = {0, 180, 420, 900};
// The conversation is selected first so the call connects with its page in view.
inline constexpr std::chrono::milliseconds kAcceptDelay{150};

class DesktopFloatingWindowService : public QObject {
  Q_OBJECT
 public:
  DesktopFloatingWindowService(platform::qt::SecondaryWindows& windows, FloatingWindowHost& host,
                               std::chrono::milliseconds createTimeout = kFloatingCreateTimeout,
                               QObject* parent = nullptr);
  ~DesktopFloatingWindowService() override;

  // Installs the main window's handler for the floating window's calls, once.
  void initialize();
  void syncState(DesktopFloatingCallState state);
  // Creates, fills and shows the window for a state that carries something, whatever its
  // visible says; never while the floating window is disabled.
  void forceShowState(DesktopFloatingCallState state);
  void reviveForMainWindowMinimize();
  void syncForMainWindowRestore();
  void closeDetachedWindow();

  const DesktopFloatingCallState& currentState() const { return _current; }
  std::optional<qint64> windowId() const { return _window; }
  // Where a new window goes for this saved offset and the current state.
  QRect initialFrame(FloatingCallOffset offset) const;

 private:
  using WindowReady = std::function<void(std::optional<qint64> id, QString error)>;

  void ensureWindow(WindowReady ready);
  void finishCreation(std::uint64_t attempt, std::optional<qint64> id, QString error);
  // Pushes the current state, then shows the window unless a later sync came first.
  void pushAndShow();
  bool handleDirectMainUiOwnership(const DesktopFloatingCallState& state);
  bool handleGroupMainUiOwnership(const DesktopFloatingCallState& state);
  void handOver(const DesktopFloatingCallState& state);
  QRect anchoredRect(QPoint origin, QSize size) const;
  void hideWindow();

  void handleWindowMethod(const QString& method, const QString& argumentJson,
                          platform::qt::WindowReplyFn reply);
  void acceptAndReveal(const QString& argumentJson, FloatingWindowHost::Done done);
  void revealCall(FloatingWindowHost::Done done);
  void revealMessage(FloatingWindowHost::Done done);
  void endAndReveal(FloatingWindowHost::Done done);
  void endOrLeave(const DesktopFloatingCallState& state, FloatingWindowHost::Done done);
  void toggleMute(FloatingWindowHost::Done done);
  void decline(FloatingWindowHost::Done done);
  void moved(const QString& argumentJson, FloatingWindowHost::Done done);
  // Runs then after the delay unless this service is gone.
  void after(std::chrono::milliseconds delay, std::function<void()> then);

  platform::qt::SecondaryWindows& _windows;
  FloatingWindowHost& _host;
  std::optional<qint64> _window;
  bool _handlerInstalled = false;
  bool _creating = false;
  std::vector<WindowReady> _waitingForWindow;
  QTimer _createTimeout;
  DesktopFloatingCallState _current = DesktopFloatingCallState::hidden();
  std::uint64_t _generation = 0;  // raised by every sync and forced show
  std::uint64_t _createAttempt = 0;
  std::optional<std::string> _handedOverSessionId;
  std::optional<std::string> _handedOverRoomId;
};

}  // namespace zt::app
