#pragma once
// The screen an operation was started from (a picker, an open-file click): whether it is
// still shown, and the dialogs and messages the operation may put over it. The Qt side
// implements it (every call returns at once and posts to the Qt thread; `closed` and `done`
// may run on any thread); tests fake it.

#include <functional>
#include <optional>
#include <string>

namespace zt::app {

class ScreenContext {
 public:
  virtual ~ScreenContext() = default;

  // Whether the screen is still shown. Any thread.
  virtual bool mounted() const = 0;

  // "Cannot open file" with the path, one close button.
  virtual void showCannotOpenFileDialog(std::string path, std::function<void()> closed) = 0;
  // "No permission", one close button.
  virtual void showNoPermissionDialog(std::function<void()> closed) = 0;
  // A busy indicator that neither a tap outside nor the back action closes; popToRoot does.
  virtual void showLoadingDialog() = 0;
  // The text prompt; done gets the text as typed (also an empty one), or none when dismissed.
  virtual void showMessageInputDialog(std::function<void(std::optional<std::string>)> done) = 0;
  virtual void showSnackBar(std::string text) = 0;
  // Closes every page and dialog above the root page of the root navigator.
  virtual void popToRoot() = 0;
};

}  // namespace zt::app
