#pragma once
// What the call panels, the share pickers and the viewers ask of the call services. Each call
// starts the action without waiting, except where a completion is taken; answers arrive on
// the Qt thread. The program binds it to the call services; tests fake it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/call/screen_share_quality.h"

namespace zt::app {

// A screen or window that can be shared, as the pickers list it.
struct ScreenShareSource {
  std::string id{};
  std::string name{};
  bool window = false;
  bool operator==(const ScreenShareSource&) const = default;
};

// None: it went through; else the error's text.
using CallPanelDone = std::function<void(std::optional<std::string> error)>;

class CallPanelPort {
 public:
  virtual ~CallPanelPort() = default;

  // The one-to-one call.
  virtual void acceptIncomingCall() = 0;
  virtual void declineIncomingCall() = 0;
  virtual void toggleCallMute() = 0;
  // enabled none: flip; sourceId none: the platform's default source.
  virtual void toggleCallScreenShare(std::optional<bool> enabled,
                                     std::optional<std::string> sourceId) = 0;
  virtual void setCallScreenShareQuality(ScreenShareQuality quality) = 0;
  virtual void hangupCall() = 0;
  virtual void clearCallSession() = 0;

  // Group call rooms.
  virtual void answerGroupCallInvite(const std::string& roomId, bool accepted) = 0;
  virtual void toggleGroupCallMute(const std::string& roomId) = 0;
  virtual void toggleGroupCallScreenShare(const std::string& roomId,
                                          std::optional<std::string> sourceId, bool enabled,
                                          CallPanelDone done) = 0;
  virtual void setGroupCallScreenShareQuality(const std::string& roomId,
                                              ScreenShareQuality quality) = 0;
  virtual void endGroupCallRoom(const std::string& roomId) = 0;
  virtual void leaveGroupCallRoom(const std::string& roomId) = 0;

  // The screens and windows that can be captured; an error text when listing failed.
  virtual void listScreenShareSources(
      std::function<void(std::vector<ScreenShareSource>, std::optional<std::string> error)>
          done) = 0;

  // The app's snack bar (replaces the one shown); the text is shown as given.
  virtual void showSnack(const std::string& text) = 0;
  // The toolkit's plain snack bar, queued behind one already shown.
  virtual void showPlainSnack(const std::string& text) = 0;
};

}  // namespace zt::app
