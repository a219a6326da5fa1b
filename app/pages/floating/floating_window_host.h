#pragma once
// What the floating window service reads and does outside itself: the derived state and its
// inputs, the main window, the display, the preferences and the call commands. The program
// binds it to the state container and the main window; tests fake it. Qt thread only; every
// command answers through its callback, later or at once.

#include <QPoint>
#include <QSize>
#include <functional>
#include <optional>
#include <string>

#include "app/model/call/call_session_state.h"
#include "app/model/floating_call/desktop_floating_call_state.h"
#include "app/model/floating_call/floating_group_call_view.h"

namespace zt::app {

struct FloatingDisplay {
  std::optional<QPoint> visiblePosition{};
  std::optional<QSize> visibleSize{};
  QSize fullSize{};
};

class FloatingWindowHost {
 public:
  // Empty on success, else the error's text.
  using Done = std::function<void(std::optional<std::string> error)>;
  using Prepared = std::function<void(std::optional<DesktopFloatingCallOpenTarget> resolved,
                                      std::optional<std::string> error)>;

  virtual ~FloatingWindowHost() = default;

  // The state as the inputs are now.
  virtual DesktopFloatingCallState derive() const = 0;
  virtual DesktopFloatingCallPreferencesState preferences() const = 0;
  virtual std::optional<CallStatus> activeCallStatus() const = 0;
  virtual FloatingGroupCallView groupCalls() const = 0;
  virtual std::string ownFingerprint() const = 0;

  virtual bool mainWindowMinimized() const = 0;
  virtual void showFromTray() = 0;
  // Removes every page above the main window's root page.
  virtual void popToRoot() = 0;
  // Throws when the display cannot be asked.
  virtual FloatingDisplay primaryDisplay() const = 0;
  // Asks the user whether the room is to end for every participant.
  virtual void confirmEndForEveryone(const std::string& roomName,
                                     std::function<void(bool confirmed)> answer) = 0;

  virtual void showWindow() = 0;  // clears hiddenByUser
  virtual void hideWindow() = 0;  // sets hiddenByUser
  virtual void setOffset(FloatingCallOffset offset, Done done) = 0;

  virtual void prepareOpenTarget(DesktopFloatingCallOpenTarget target, Prepared done) = 0;
  virtual void acceptCall(Done done) = 0;
  virtual void declineCall(Done done) = 0;
  virtual void hangupCall(Done done) = 0;
  virtual void toggleCallMute(Done done) = 0;
  virtual void answerGroupInvite(std::string roomId, bool accepted, Done done) = 0;
  virtual void endGroupRoom(std::string roomId, Done done) = 0;
  virtual void leaveGroupRoom(std::string roomId, Done done) = 0;
  virtual void toggleGroupMute(std::string roomId, Done done) = 0;
  virtual void hideMessage(Done done) = 0;
};

}  // namespace zt::app
