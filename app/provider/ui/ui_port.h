#pragma once
// What the core loop needs of the screen. The Qt side implements it (every call returns at once
// and posts to the Qt thread); tests fake it. Answers come back through the given callback,
// which may run on any thread: callers post it to their own loop (see askPinAsync).

#include <functional>
#include <optional>
#include <string>

namespace zt::app {

enum class UiMessageKind { info, error };

struct PinPrompt {
  bool invalidPinShown = false;  // the previous PIN was wrong
  bool generatePin = false;
};

class UiPort {
 public:
  virtual ~UiPort() = default;

  // nullopt when the user dismissed the prompt.
  virtual void askPin(PinPrompt prompt, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void showMessage(UiMessageKind kind, std::string text) = 0;
  virtual void showWindow() = 0;
  virtual void hideWindow() = 0;
};

// A port that answers every prompt as dismissed and drops every message.
class NullUiPort final : public UiPort {
 public:
  void askPin(PinPrompt, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void showMessage(UiMessageKind, std::string) override {}
  void showWindow() override {}
  void hideWindow() override {}
};

}  // namespace zt::app
