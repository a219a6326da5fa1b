#pragma once
// The blocking busy indicator of the pickers: a turning ring in the middle of the window.
// Escape and the window's close do nothing; only finish() removes it.

#include <QDialog>

class QTimer;

namespace zt::app {

class LoadingDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LoadingDialog(QWidget* parent = nullptr);
  void finish();
  void reject() override {}  // the back action cannot close it

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* _timer;
  int _angle = 0;
  bool _finishing = false;
};

}  // namespace zt::app
