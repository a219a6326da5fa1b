/*
 * Shows a one-to-one call as a card with a status line and a row of buttons, and hands clicks to
 * the port. A new session arrives through setSession, which stores it and has rebuild recreate the
 * text and buttons from it. A finished call also starts a single-shot timer that asks the port to
 * clear the session if that call is still the one shown. The panel holds the port by reference, so
 * the port must outlive it.
 */
#include "app/widget/call/call_status_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/locale/translations.h"
#include "app/provider/locale/ui_message.h"
#include "app/widget/call/call_panel_port.h"
#include "app/widget/call/screen_source_picker.h"

namespace zt::app {

namespace {

constexpr int kDesktopGap = 6;
constexpr ScreenShareQuality kQualities[] = {ScreenShareQuality::smooth, ScreenShareQuality::clear,
                                             ScreenShareQuality::ultra};

}  // namespace

QString callControlLabel(CallControl control, bool zh) {
  switch (control) {
    case CallControl::accept:
      return qs(t().general.accept());
    case CallControl::decline:
      return qs(t().general.decline());
    case CallControl::close:
      return qs(t().general.close());
    case CallControl::mute:
      return qs(zh ? "静音" : "Mute");
    case CallControl::unmute:
      return qs(zh ? "取消静音" : "Unmute");
    case CallControl::shareScreen:
      return qs(zh ? "共享屏幕" : "Share screen");
    case CallControl::stopShare:
      return qs(zh ? "停止共享" : "Stop share");
    case CallControl::hangUp:
      return qs(zh ? "挂断" : "Hang up");
    case CallControl::endRoom:
      return qs(zh ? "结束房间" : "End room");
    case CallControl::leaveRoom:
      return qs(zh ? "离开房间" : "Leave room");
    // The chip has no label here: makeScreenShareQualityChip sets its text from the current
    // quality.
    case CallControl::qualityChip:
      break;
  }
  return {};
}

// The parent owns the chip and the chip owns its menu, so deleting the chip frees both. Choosing
// an entry only reports it through the callback; the chip's text stays until a new chip is made
// with the new quality.
QToolButton* makeScreenShareQualityChip(ScreenShareQuality quality, CallPanelForm form,
                                        std::function<void(ScreenShareQuality)> chosen,
                                        QWidget* parent) {
  const bool zh = callUiInChinese();
  auto* chip = new QToolButton(parent);
  chip->setText(qs(screenShareQualityLabel(quality, zh)));
  chip->setToolTip(qs(zh ? "共享画质" : "Share quality"));
  QFont font = chip->font();
  font.setPixelSize(form == CallPanelForm::desktop ? 12 : 11);
  chip->setFont(font);
  chip->setStyleSheet(
      QStringLiteral("QToolButton { color: white; border: 1px solid #6B7280; border-radius: 10px; "
                     "padding: %1; } QToolButton::menu-indicator { image: none; }")
          .arg(form == CallPanelForm::desktop ? "3px 10px" : "2px 8px"));
  chip->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(chip);
  for (ScreenShareQuality q : kQualities) {
    QAction* action = menu->addAction(qs(screenShareQualityLabel(q, zh)));
    // Both captures are copies, since the loop variable and the parameter are gone by the time an
    // entry is chosen.
    QObject::connect(action, &QAction::triggered, chip, [chosen, q] { chosen(q); });
  }
  chip->setMenu(menu);
  return chip;
}

// The timer, the label and the button row must exist before the two calls at the end, which use
// them. The session given here may already be finished, so the countdown is synced at once and not
// only in setSession.
CallStatusPanel::CallStatusPanel(CallPanelPort& port, CallSessionState session, QWidget* parent,
                                 CallPanelForm form, std::chrono::milliseconds autoDismiss)
    : CallCard(parent), _port(port), _session(std::move(session)), _form(form) {
  setObjectName(form == CallPanelForm::desktop ? QStringLiteral("callStatusPanel")
                                               : QStringLiteral("mobileCallStatusPanel"));
  _timer = new QTimer(this);
  _timer->setSingleShot(true);
  _timer->setTimerType(Qt::PreciseTimer);
  _timer->setInterval(autoDismiss);
  connect(_timer, &QTimer::timeout, this, &CallStatusPanel::onAutoDismiss);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 10, 14, 10);
  _status = new QLabel(this);
  _status->setObjectName(QStringLiteral("callStatusLine"));
  _status->setWordWrap(true);
  layout->addWidget(_status);
  _controls = new QHBoxLayout;
  _controls->setSpacing(form == CallPanelForm::desktop ? kDesktopGap : 0);
  layout->addLayout(_controls);
  rebuild();
  syncAutoDismissTimer();
}

void CallStatusPanel::setSession(CallSessionState session) {
  // Compared before the move below replaces the stored session. An update that keeps the call and
  // its status, such as a changed error text, redraws the panel without restarting a countdown
  // that is running.
  const bool sameCallAndStatus =
      session.sessionId == _session.sessionId && session.status == _session.status;
  _session = std::move(session);
  rebuild();
  if (!sameCallAndStatus) syncAutoDismissTimer();
}

// True from the press on accept until the session leaves incomingRinging or another call takes its
// place; no separate reset is needed.
bool CallStatusPanel::connecting() const {
  return _session.status == CallStatus::incomingRinging && _session.sessionId == _acceptedSessionId;
}

std::vector<CallControl> CallStatusPanel::shownControls() const {
  std::vector<CallControl> controls = callPanelControls(_session);
  // Accept goes away once pressed, so it cannot be sent twice for the same call; decline stays
  // available.
  if (connecting()) std::erase(controls, CallControl::accept);
  return controls;
}

// Null when the control is not shown. The pointer holds only until the next rebuild, which deletes
// every button.
QAbstractButton* CallStatusPanel::button(CallControl control) const {
  const auto it = _buttons.find(control);
  return it == _buttons.end() ? nullptr : it->second;
}

QString CallStatusPanel::label(CallControl control) const {
  return callControlLabel(control, callUiInChinese());
}

void CallStatusPanel::rebuild() {
  const bool zh = callUiInChinese();
  // At most two lines, the rest cut with an ellipsis.
  const QString line = connecting()
                           ? (zh ? QStringLiteral("正在连接…") : QStringLiteral("Connecting…"))
                           : qs(callStatusLine(_session, _form, zh));
  // 28 is the left and right layout margins, 14 each.
  const int room = std::max(100, kCallCardMaxWidth - 28);
  // The text is cut to the width of two lines less 20 pixels, which leaves slack for a line broken
  // at a word: with a room of 300 the limit is 580. The tooltip keeps the full line.
  const QString firstTwo = _status->fontMetrics().elidedText(line, Qt::ElideRight, room * 2 - 20);
  _status->setText(firstTwo);
  _status->setToolTip(line);

  // Deleting a layout item does not delete its widget, so the buttons are deleted through the map.
  // The loop after it empties the row of what is left, including the stretch, which would
  // otherwise pile up with each rebuild.
  for (auto& [control, widget] : _buttons) delete widget;
  _buttons.clear();
  while (QLayoutItem* item = _controls->takeAt(0)) delete item;
  for (CallControl control : shownControls()) {
    QAbstractButton* widget = nullptr;
    if (control == CallControl::qualityChip) {
      QPointer<CallStatusPanel> self(this);
      widget = makeScreenShareQualityChip(
          _session.screenShareQuality, _form,
          [self](ScreenShareQuality q) {
            if (self) self->_port.setCallScreenShareQuality(q);
          },
          this);
    } else {
      auto* push = new QPushButton(label(control), this);
      if (control == CallControl::accept) push->setObjectName(QStringLiteral("filled"));
      connect(push, &QPushButton::clicked, this, [this, control] { onControl(control); });
      widget = push;
    }
    _buttons[control] = widget;
    _controls->addWidget(widget);
  }
  _controls->addStretch(1);
}

void CallStatusPanel::syncAutoDismissTimer() {
  // Stopped first in every case, so a new call that is not finished cancels the countdown of the
  // one before it.
  _timer->stop();
  if (!_session.isFinished()) return;
  // Remembered so that onAutoDismiss can tell whether the call it was started for is still shown.
  _timerSessionId = _session.sessionId;
  _timer->start();
}

void CallStatusPanel::onAutoDismiss() {
  // A new call shown meanwhile, or one that is no longer finished, stays.
  if (_session.sessionId != _timerSessionId || !_session.isFinished()) return;
  _port.clearCallSession();
}

void CallStatusPanel::onControl(CallControl control) {
  switch (control) {
    case CallControl::accept:
      // Stored before the rebuild is queued, since connecting compares against it to show the
      // waiting text and drop the accept button.
      _acceptedSessionId = _session.sessionId;
      // Rebuilt after the click has been handled: the button being clicked is deleted.
      QTimer::singleShot(0, this, [this] { rebuild(); });
      return _port.acceptIncomingCall();
    case CallControl::decline:
      return _port.declineIncomingCall();
    case CallControl::mute:
    case CallControl::unmute:
      return _port.toggleCallMute();
    case CallControl::hangUp:
      return _port.hangupCall();
    case CallControl::close:
      return _port.clearCallSession();
    // The mobile panel sends neither a state nor a source, which means flip and use the default
    // source. The desktop panel lets the user pick a source first.
    case CallControl::shareScreen:
    case CallControl::stopShare:
      if (_form == CallPanelForm::mobile)
        return _port.toggleCallScreenShare(std::nullopt, std::nullopt);
      return onScreenSharePressed();
    // The quality chip reports through its own menu, and the room controls are not among those
    // callPanelControls gives.
    default:
      return;
  }
}

void CallStatusPanel::showSnack(const std::string& text) {
  _port.showSnack(simplifyUiMessage(text));
}

void CallStatusPanel::onScreenSharePressed() {
  // Read from the session shown when the button was pressed.
  if (_session.localScreenSharing) return _port.toggleCallScreenShare(false, std::nullopt);
  const bool zh = callUiInChinese();
  // The source list and the choice come back later, when the panel may be gone; the guarded
  // pointer turns null then. A failure is still logged in that case, but no snack is shown.
  QPointer<CallStatusPanel> self(this);
  const auto failed = [self, zh](const std::string& error) {
    callUiLogger().warning("[SCREEN][PICKER] failed to load sources: " + error);
    if (self)
      self->showSnack((zh ? "加载可共享源失败：" : "Could not load share sources: ") + error);
  };
  _port.listScreenShareSources(
      [self, zh, failed](std::vector<ScreenShareSource> sources, std::optional<std::string> error) {
        if (error) return failed(*error);
        callUiLogger().info("[SCREEN][PICKER] loaded sources=" + std::to_string(sources.size()));
        if (!self) return;
        if (sources.empty())
          return self->showSnack(zh ? "未找到可共享的屏幕或窗口。"
                                    : "No shareable screen or window found.");
        // An exception from creating or starting the picker ends in the same message as a failed
        // listing.
        try {
          pickScreenShareSource(
              new DesktopSourcePickerDialog(std::move(sources), self),
              [self](std::optional<ScreenShareSource> chosen) {
                // Checked again because the panel can go away while the picker is open; that case
                // is logged as a dismissal too.
                if (!self || !chosen) {
                  callUiLogger().info("[SCREEN][PICKER] dismissed without selection");
                  return;
                }
                callUiLogger().info("[SCREEN][PICKER] selected sourceId=" + chosen->id +
                                    " name=" + chosen->name);
                callUiLogger().info("[SCREEN][ACTION] dispatch share enabled=true sourceId=" +
                                    chosen->id);
                // Sends an explicit true rather than a flip, so a share that began while the
                // picker was open is not switched off.
                self->_port.toggleCallScreenShare(true, chosen->id);
              });
        } catch (const std::exception& e) {
          failed(e.what());
        }
      });
}

}  // namespace zt::app
