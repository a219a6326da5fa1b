#pragma once
// The card of a live group call room in a group conversation: the title line and the room's
// controls. It never changes the room; every control asks the group call service through the
// port. The share flow waits for the service and tells the outcome in a snack bar.

#include <map>

#include "app/widget/call/call_panel_texts.h"
#include "app/widget/call/call_ui_support.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;

namespace zt::app {

class CallPanelPort;

class GroupCallStatusPanel : public CallCard {
  Q_OBJECT
 public:
  GroupCallStatusPanel(CallPanelPort& port, GroupCallPanelView room, QWidget* parent = nullptr,
                       CallPanelForm form = CallPanelForm::desktop);

  void setRoom(GroupCallPanelView room);
  const GroupCallPanelView& room() const { return _room; }

  QLabel* titleLabel() const { return _title; }
  std::vector<CallControl> shownControls() const;
  QAbstractButton* button(CallControl control) const;

 private:
  void rebuild();
  void onControl(CallControl control);
  void toggleScreenShare();
  void dispatchShare(bool enabling, std::optional<std::string> sourceId);

  CallPanelPort& _port;
  GroupCallPanelView _room;
  CallPanelForm _form;
  QLabel* _title = nullptr;
  QHBoxLayout* _controls = nullptr;
  std::map<CallControl, QAbstractButton*> _buttons;
};

class MobileConversationGroupCallStatusPanel : public GroupCallStatusPanel {
  Q_OBJECT
 public:
  MobileConversationGroupCallStatusPanel(CallPanelPort& port, GroupCallPanelView room,
                                         QWidget* parent = nullptr)
      : GroupCallStatusPanel(port, std::move(room), parent, CallPanelForm::mobile) {}
};

}  // namespace zt::app
