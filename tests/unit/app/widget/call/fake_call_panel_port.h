/*
 * Stands in for the call service behind the call panels. Requests become lines of text in one
 * list, so a test can compare their order and arguments in a single step, while snacks and source
 * listings are kept apart from them. A listing is answered inside the call; a group share is
 * answered at once or held until the test calls finishShare.
 */
#pragma once
// Records what the call views ask for; the source list and the share's completion are set
// by the test.

#include <optional>
#include <string>
#include <vector>

#include "app/widget/call/call_panel_port.h"

namespace zt::app::testing {

class FakeCallPanelPort final : public CallPanelPort {
 public:
  void acceptIncomingCall() override { calls.push_back("accept"); }
  void declineIncomingCall() override { calls.push_back("decline"); }
  void toggleCallMute() override { calls.push_back("mute"); }
  void toggleCallScreenShare(std::optional<bool> enabled,
                             std::optional<std::string> sourceId) override {
    // An unset value is written as "none", so a test can tell it from an explicit false.
    calls.push_back("share enabled=" + flag(enabled) + " source=" + sourceId.value_or("none"));
  }
  void setCallScreenShareQuality(ScreenShareQuality quality) override {
    calls.push_back("quality " + std::string(screenShareQualityName(quality)));
  }
  void hangupCall() override { calls.push_back("hangup"); }
  void clearCallSession() override { calls.push_back("clear"); }

  void answerGroupCallInvite(const std::string& roomId, bool accepted) override {
    calls.push_back("answer " + roomId + " " + (accepted ? "true" : "false"));
  }
  void toggleGroupCallMute(const std::string& roomId) override {
    calls.push_back("group mute " + roomId);
  }
  void toggleGroupCallScreenShare(const std::string& roomId, std::optional<std::string> sourceId,
                                  bool enabled, CallPanelDone done) override {
    calls.push_back("group share " + roomId + " enabled=" + (enabled ? "true" : "false") +
                    " source=" + sourceId.value_or("none"));
    // Stored before holdShare is looked at, so finishShare finds the callback either way. A new
    // share replaces a callback that is still held.
    pendingShare = std::move(done);
    // shareError is used only on this immediate path; a held share ends with the error the test
    // passes to finishShare.
    if (!holdShare) finishShare(shareError);
  }
  void setGroupCallScreenShareQuality(const std::string& roomId,
                                      ScreenShareQuality quality) override {
    calls.push_back("group quality " + roomId + " " + std::string(screenShareQualityName(quality)));
  }
  void endGroupCallRoom(const std::string& roomId) override { calls.push_back("end " + roomId); }
  void leaveGroupCallRoom(const std::string& roomId) override {
    calls.push_back("leave " + roomId);
  }

  void listScreenShareSources(
      std::function<void(std::vector<ScreenShareSource>, std::optional<std::string>)> done)
      override {
    ++listings;
    // Passes copies of the sources, so the next listing offers the same ones again.
    done(sources, listError);
  }
  void showSnack(const std::string& text) override { snacks.push_back(text); }
  void showPlainSnack(const std::string& text) override { plainSnacks.push_back(text); }

  void finishShare(std::optional<std::string> error) {
    // The member is emptied before the callback runs, so a callback that starts another share can
    // store its own, and a second finishShare does nothing.
    if (auto done = std::exchange(pendingShare, nullptr)) done(std::move(error));
  }

  static std::string flag(std::optional<bool> value) {
    return value ? (*value ? "true" : "false") : "none";
  }

  std::vector<std::string> calls;
  std::vector<std::string> snacks;
  std::vector<std::string> plainSnacks;
  std::vector<ScreenShareSource> sources;
  std::optional<std::string> listError;
  int listings = 0;
  bool holdShare = false;
  std::optional<std::string> shareError;
  CallPanelDone pendingShare;
};

}  // namespace zt::app::testing
