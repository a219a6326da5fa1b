#pragma once
// The screen an operation started from, on the Qt side: it counts as shown while its widget
// lives; dialogs and snack bars open over that widget's window.

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>

#include "app/util/native/screen_context.h"

namespace zt::app {

class QtScreenContext final : public ScreenContext {
 public:
  explicit QtScreenContext(QWidget* screen);
  ~QtScreenContext() override;

  bool mounted() const override;
  void showCannotOpenFileDialog(std::string path, std::function<void()> closed) override;
  void showNoPermissionDialog(std::function<void()> closed) override;
  void showLoadingDialog() override;
  void showMessageInputDialog(std::function<void(std::optional<std::string>)> done) override;
  void showSnackBar(std::string text) override;
  void popToRoot() override;

 private:
  QPointer<QWidget> _screen;
  std::shared_ptr<std::atomic<bool>> _mounted;
  QMetaObject::Connection _destroyed;
};

}  // namespace zt::app
