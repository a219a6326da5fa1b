#pragma once
// The keys that work on every screen: Escape pops the top page, Ctrl+V (or Meta+V) adds the
// clipboard to the send selection, Select activates the focused control. A focused text field
// keeps its own Ctrl+V: the program-wide paste runs only when nothing else takes the paste.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace zt::app {

struct ShortcutActions {
  std::function<void()> paste{};
  std::function<void()> popPage{};
  // Registered, though no key leads to them on this desktop.
  std::function<void()> closeWindow{};
  std::function<void()> openSettings{};
  std::function<void()> exitApp{};
};

// True for a focused control that pastes by itself (an editable text field).
bool takesPaste(const QWidget* focused);

class ShortcutWatcher : public QObject {
  Q_OBJECT
 public:
  // Watches the key presses of root's window.
  ShortcutWatcher(QWidget* root, ShortcutActions actions, QObject* parent = nullptr);
  ~ShortcutWatcher() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _root;
  ShortcutActions _actions;
};

}  // namespace zt::app
