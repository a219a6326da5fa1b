#pragma once
// The main window as the UI program drives it: show, hide, focus, close, placement, minimum
// size, close prevention, and its events. Positions and sizes are logical pixels; a position is
// the top-left of the window's frame, a size that of its content.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

namespace zt::platform::qt {

class WindowService : public QObject {
  Q_OBJECT
 public:
  explicit WindowService(QWidget* window, QObject* parent = nullptr);
  ~WindowService() override;

  QWidget* window() const { return _window.data(); }

  void show();
  void hide();
  void focus();
  // Closes for real, whatever close prevention says.
  void close();
  bool isVisible() const;
  bool isMinimized() const;
  bool isFocused() const;

  void setMinimumSize(QSize size);
  void setSize(QSize size);
  void setPosition(QPoint position);
  QSize size() const;
  QPoint position() const;
  // Centres the window in the primary display's work area.
  void center();

  // While on, the close button raises closeRequested instead of closing.
  void setPreventClose(bool prevent) { _preventClose = prevent; }
  bool isPreventClose() const { return _preventClose; }

  // The work area of every display and of the primary one (full areas where none is known).
  static QList<QRect> displayAreas();
  static QRect primaryDisplayArea();

 signals:
  void closeRequested();
  void moved();    // at the end of a move
  void resized();  // at the end of a resize
  void focusGained();
  void focusLost();
  void minimized();
  void restored();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _window;
  bool _preventClose = false;
  bool _closing = false;
  bool _wasMinimized = false;
  QTimer _moveEnd;
  QTimer _resizeEnd;
};

}  // namespace zt::platform::qt
