/*
 * Turns each call into a line such as "snackBar:text" in a list guarded by a mutex, and runs a
 * dialog's callback, where it has one, before the call returns.
 */
#pragma once
// A screen that records what an operation showed on it and closes each dialog at once.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/util/native/screen_context.h"

namespace zt::app::testing {

class FakeScreenContext final : public ScreenContext {
 public:
  bool isMounted = true;
  // Left unset, the message dialog reports that no text was given.
  std::optional<std::string> typedText;  // what the message dialog answers

  bool mounted() const override { return isMounted; }
  void showCannotOpenFileDialog(std::string path, std::function<void()> closed) override {
    record("cannotOpenFile:" + path);
    closed();
  }
  void showNoPermissionDialog(std::function<void()> closed) override {
    record("noPermission");
    closed();
  }
  void showLoadingDialog() override { record("loading"); }
  void showMessageInputDialog(std::function<void(std::optional<std::string>)> done) override {
    record("messageInput");
    done(typedText);
  }
  void showSnackBar(std::string text) override { record("snackBar:" + text); }
  void popToRoot() override { record("popToRoot"); }

  std::vector<std::string> shown() const {
    std::lock_guard lock(_mutex);
    return _shown;
  }

 private:
  // The lock is released before the caller runs its callback. A callback that shows something else
  // can therefore record it without blocking on this mutex, which is not recursive.
  void record(std::string what) {
    std::lock_guard lock(_mutex);
    _shown.push_back(std::move(what));
  }

  mutable std::mutex _mutex;
  std::vector<std::string> _shown;
};

}  // namespace zt::app::testing
