#pragma once
// The program's one top-level window. It is created hidden and holds back every attempt to show
// it until the UI program says it may be shown (after its first frame); the UI program's view
// fills it. Closing it for real ends the program.

#include <QPointer>
#include <QWidget>

namespace zt::runner {

inline constexpr const char* kMainWindowTitle = "Zentrove";
inline constexpr int kMainWindowX = 10;
inline constexpr int kMainWindowY = 10;
inline constexpr int kMainWindowWidth = 500;
inline constexpr int kMainWindowHeight = 600;

class ViewHostWindow : public QWidget {
  Q_OBJECT
 public:
  ViewHostWindow();

  void setWindowCanBeShown(bool canBeShown);
  bool windowCanBeShown() const { return _canBeShown; }
  void embedView(QWidget* view);

  void setVisible(bool visible) override;

 signals:
  void closedForGood();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool _canBeShown = false;
  bool _showPending = false;
  QPointer<QWidget> _view;
};

}  // namespace zt::runner
