/*
 * Filters key presses for the whole application and acts on those sent to widgets in the root's
 * window. Returning true consumes a press, while false lets it go on to the widget.
 */
#include "app/widget/watcher/shortcut_watcher.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zt::app {

bool takesPaste(const QWidget* focused) {
  if (!focused) return false;
  if (const auto* line = qobject_cast<const QLineEdit*>(focused)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(focused)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focused)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(focused)) return !spin->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(focused)) return combo->isEditable();
  return false;
}

ShortcutWatcher::ShortcutWatcher(QWidget* root, ShortcutActions actions, QObject* parent)
    : QObject(parent), _root(root), _actions(std::move(actions)) {
  qApp->installEventFilter(this);
}

ShortcutWatcher::~ShortcutWatcher() {
  if (qApp) qApp->removeEventFilter(this);
}

bool ShortcutWatcher::eventFilter(QObject* watched, QEvent* event) {
  // The root is a guarded pointer, so it reads null once the widget is deleted.
  if (event->type() != QEvent::KeyPress || !_root) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Qt also sends a press through the QWindow, which is no QWidget and is passed over here. Keys
  // in a separate dialog window are left alone as well.
  if (!widget || widget->window() != _root->window()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  // Other flags, such as the keypad one, are masked out so the exact comparisons below hold.
  // Ctrl+Shift+V therefore does not paste.
  const Qt::KeyboardModifiers modifiers =
      key->modifiers() &
      (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier);

  if (key->key() == Qt::Key_V &&
      (modifiers == Qt::ControlModifier || modifiers == Qt::MetaModifier)) {
    if (takesPaste(QApplication::focusWidget())) return false;
    if (_actions.paste) _actions.paste();
    return true;
  }
  if (key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
    if (_actions.popPage) _actions.popPage();
    // Consumed even when no popPage action is set.
    return true;
  }
  if (key->key() == Qt::Key_Select && modifiers == Qt::NoModifier) {
    // Only buttons are clicked; with another control focused the key passes on.
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) {
      button->click();
      return true;
    }
  }
  return false;
}

}  // namespace zt::app
