/*
 * Draws the card of a group call room and turns its buttons into requests to the port. The card
 * holds a copy of the room's state; setRoom replaces the copy and rebuild makes the title and the
 * controls from it again, so a press alone changes nothing on the card. Starting a screen share
 * runs through a chain of callbacks: list the sources, let the user pick one, dispatch the
 * request, report the outcome. Stopping goes straight to the dispatch. The callbacks may come
 * after the card is gone, so they carry their own copies and a guarded pointer to it.
 */
#include "app/widget/call/group_call_status_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/provider/locale/ui_message.h"
#include "app/widget/call/call_panel_port.h"
#include "app/widget/call/call_status_panel.h"
#include "app/widget/call/screen_source_picker.h"

namespace zt::app {

namespace {

constexpr int kInvitedGap = 4;
constexpr int kControlGap = 6;

std::string boolText(bool value) {
  return value ? "true" : "false";
}

}  // namespace

GroupCallStatusPanel::GroupCallStatusPanel(CallPanelPort& port, GroupCallPanelView room,
                                           QWidget* parent, CallPanelForm form)
    : CallCard(parent), _port(port), _room(std::move(room)), _form(form) {
  setObjectName(form == CallPanelForm::desktop
                    ? QStringLiteral("groupCallStatusPanel")
                    : QStringLiteral("mobileConversationGroupCallStatusPanel"));
  auto* layout = new QVBoxLayout(this);
  // The narrow twin sits closer to its edges.
  if (form == CallPanelForm::desktop)
    layout->setContentsMargins(16, 12, 16, 12);
  else
    layout->setContentsMargins(10, 8, 10, 8);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("groupCallTitle"));
  _title->setWordWrap(true);
  layout->addWidget(_title);
  _controls = new QHBoxLayout;
  layout->addLayout(_controls);
  rebuild();
}

void GroupCallStatusPanel::setRoom(GroupCallPanelView room) {
  _room = std::move(room);
  rebuild();
}

// Worked out from the current room on each call. rebuild walks this list, so it also sets the
// order of the buttons on screen; the map they are kept in is sorted by the enum instead.
std::vector<CallControl> GroupCallStatusPanel::shownControls() const {
  return groupCallPanelControls(_room, _form);
}

// Null when the control is not on the card at present. The next rebuild deletes the button, so a
// caller must not hold on to the pointer across setRoom.
QAbstractButton* GroupCallStatusPanel::button(CallControl control) const {
  const auto it = _buttons.find(control);
  return it == _buttons.end() ? nullptr : it->second;
}

void GroupCallStatusPanel::rebuild() {
  const bool zh = callUiInChinese();
  const QString line = qs(groupCallTitleLine(_room, zh));
  // The label wraps, and the cut is meant for about two lines: the card's 560 less 32 for the
  // desktop margins is 528, twice that less 20 is 1036 pixels. The tooltip keeps the whole line.
  _title->setText(
      _title->fontMetrics().elidedText(line, Qt::ElideRight, (kCallCardMaxWidth - 32) * 2 - 20));
  _title->setToolTip(line);

  // A deleted widget leaves the layout by itself. The loop after this takes out what remains, such
  // as the stretch added at the end of the last rebuild; without it the stretches would pile up.
  for (auto& [control, widget] : _buttons) delete widget;
  _buttons.clear();
  while (QLayoutItem* item = _controls->takeAt(0)) delete item;
  if (_room.invited)
    _controls->setSpacing(_form == CallPanelForm::desktop ? kInvitedGap : 0);
  else
    _controls->setSpacing(_form == CallPanelForm::desktop ? kControlGap : 0);
  for (CallControl control : shownControls()) {
    QAbstractButton* widget = nullptr;
    if (control == CallControl::qualityChip) {
      QPointer<GroupCallStatusPanel> self(this);
      // Copied, so the chip's menu keeps acting on the room it was built for. A rebuild for
      // another room makes a new chip with the new id.
      const std::string roomId = _room.roomId;
      widget = makeScreenShareQualityChip(
          _room.screenShareQuality, _form,
          [self, roomId](ScreenShareQuality q) {
            if (self) self->_port.setGroupCallScreenShareQuality(roomId, q);
          },
          this);
    } else {
      auto* push = new QPushButton(callControlLabel(control, zh), this);
      // Desktop invitation: Accept is the filled one.
      if (control == CallControl::accept && _form == CallPanelForm::desktop)
        push->setObjectName(QStringLiteral("filled"));
      connect(push, &QPushButton::clicked, this, [this, control] { onControl(control); });
      widget = push;
    }
    _buttons[control] = widget;
    _controls->addWidget(widget);
  }
  _controls->addStretch(1);
}

// Mute and unmute share one toggle request, and so do starting and stopping a share; which of each
// pair is on the card depends on the room's state. Controls that have no meaning for a room are
// ignored.
void GroupCallStatusPanel::onControl(CallControl control) {
  const std::string& id = _room.roomId;
  switch (control) {
    case CallControl::accept:
      return _port.answerGroupCallInvite(id, true);
    case CallControl::decline:
      return _port.answerGroupCallInvite(id, false);
    case CallControl::mute:
    case CallControl::unmute:
      return _port.toggleGroupCallMute(id);
    case CallControl::shareScreen:
    case CallControl::stopShare:
      return toggleScreenShare();
    case CallControl::endRoom:
      return _port.endGroupCallRoom(id);
    case CallControl::leaveRoom:
      return _port.leaveGroupCallRoom(id);
    default:
      return;
  }
}

// Starts or stops sharing by the room's state at the press. Only the desktop form writes to the
// log; both forms show the same snack bars.
void GroupCallStatusPanel::toggleScreenShare() {
  const bool log = _form == CallPanelForm::desktop;
  const std::string room = _room.roomId;
  // Read from the room shown when the button was pressed.
  const bool enabling = !_room.localScreenSharing;
  if (log)
    callUiLogger().info("[GROUP][SCREEN] toggle requested room=" + room +
                        " enabling=" + boolText(enabling) + " local=" + boolText(!enabling));
  // Stopping needs no source, so neither the listing nor the picker is involved.
  if (!enabling) return dispatchShare(false, std::nullopt);

  const bool zh = callUiInChinese();
  QPointer<GroupCallStatusPanel> self(this);
  // Everything the answer needs is captured by value. The log lines are written even if the card
  // is gone by then; the snack bars and the picker need the card and are skipped.
  _port.listScreenShareSources([self, log, room, zh](std::vector<ScreenShareSource> sources,
                                                     std::optional<std::string> error) {
    if (error) {
      if (log) callUiLogger().warning("[GROUP][SCREEN] toggle failed room=" + room + ": " + *error);
      if (self) self->_port.showSnack(simplifyUiMessage(*error));
      return;
    }
    if (log)
      callUiLogger().info("[GROUP][SCREEN] picker loaded sources=" +
                          std::to_string(sources.size()) + " room=" + room);
    if (!self) return;
    if (sources.empty()) {
      if (log) callUiLogger().warning("[GROUP][SCREEN] picker has no sources room=" + room);
      self->_port.showPlainSnack(zh ? "未找到可共享的屏幕或窗口。"
                                    : "No shareable screen or window found.");
      return;
    }
    // The form decides the picker's class. The dialog is a child of the card, so it cannot outlive
    // it.
    DesktopSourcePickerDialog* dialog =
        self->_form == CallPanelForm::desktop
            ? new DesktopSourcePickerDialog(std::move(sources), self)
            : new GroupCallDesktopSourcePickerDialog(std::move(sources), self);
    pickScreenShareSource(dialog, [self, log, room](std::optional<ScreenShareSource> chosen) {
      if (log) {
        if (chosen)
          callUiLogger().info("[GROUP][SCREEN] picker selected sourceId=" + chosen->id +
                              " name=" + chosen->name + " room=" + room);
        else
          callUiLogger().info("[GROUP][SCREEN] picker dismissed without selection room=" + room);
      }
      // A dismissed picker ends the flow quietly: no request and no snack bar.
      if (!self || !chosen) return;
      self->dispatchShare(true, chosen->id);
    });
  });
}

// Sends the request for both directions; a start carries the id of the picked source, a stop
// carries none and is logged as "null". An empty error in the answer means success, and only then
// is the started or stopped message shown.
void GroupCallStatusPanel::dispatchShare(bool enabling, std::optional<std::string> sourceId) {
  const bool log = _form == CallPanelForm::desktop;
  const std::string room = _room.roomId;
  if (log)
    callUiLogger().info("[GROUP][SCREEN] dispatch share room=" + room + " enabling=" +
                        boolText(enabling) + " sourceId=" + sourceId.value_or("null"));
  const bool zh = callUiInChinese();
  QPointer<GroupCallStatusPanel> self(this);
  _port.toggleGroupCallScreenShare(
      room, sourceId, enabling, [self, log, room, enabling, zh](std::optional<std::string> error) {
        if (error) {
          if (log)
            callUiLogger().warning("[GROUP][SCREEN] toggle failed room=" + room + ": " + *error);
          // Error texts are simplified before they are shown; the card's own messages go out as
          // they are through showPlainSnack.
          if (self) self->_port.showSnack(simplifyUiMessage(*error));
          return;
        }
        if (log)
          callUiLogger().info("[GROUP][SCREEN] dispatch completed room=" + room +
                              " enabling=" + boolText(enabling));
        if (!self) return;
        if (enabling)
          self->_port.showPlainSnack(zh ? "已开始共享屏幕" : "Screen sharing started");
        else
          self->_port.showPlainSnack(zh ? "已停止共享屏幕" : "Screen sharing stopped");
      });
}

}  // namespace zt::app
