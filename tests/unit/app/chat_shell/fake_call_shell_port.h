/*
 * Stands in for the call shell's backend in tests: the test sets a snapshot, each set emits
 * snapshotChanged, and code under test reads the new state back through snapshot(). Requests to
 * start calls or rooms, preflight a group and fetch a screen go into calls as short text and are
 * answered before the method returns. The in-call controls are passed to panel instead, so a test
 * looks there for them.
 */
#pragma once
// A call shell port over a snapshot the test sets: starters and panel controls are recorded,
// the preflight answers with counts the test sets, and each remote screen is one frame sink.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pages/chat/call/call_shell_port.h"
#include "platform/qt/media/video_frame_sink.h"
#include "tests/unit/app/widget/call/fake_call_panel_port.h"

namespace zt::app::testing {

class FakeCallShellPort final : public CallShellPort {
 public:
  const CallShellSnapshot& snapshot() const override { return _snapshot; }
  // The snapshot is stored before the signal goes out, so a directly connected slot that calls
  // snapshot() already sees the new value.
  void set(CallShellSnapshot snapshot) {
    _snapshot = std::move(snapshot);
    emit snapshotChanged();
  }
  // Replaces only the session and keeps the rest of the snapshot; std::nullopt takes the session
  // away.
  void setSession(std::optional<CallSessionState> session) {
    _snapshot.session = std::move(session);
    emit snapshotChanged();
  }

  // The request is recorded before done runs, so a callback can already find it in calls. With
  // startError unset, done receives std::nullopt.
  void startOutgoingCall(common::Device device, CallPanelDone done) override {
    calls.push_back("call " + device.fingerprint);
    if (done) done(startError);
  }
  // Passes on exactly one of counts or error: with preflight set, the error is std::nullopt; after
  // a test resets preflight, the counts are empty and the error is "Bad state: none". Unlike the
  // start methods, it needs a callable done.
  void groupCallPreflight(
      std::string groupId,
      std::function<void(std::optional<GroupCallPreflightCounts>, std::optional<std::string>)> done)
      override {
    calls.push_back("preflight " + groupId);
    done(preflight, preflight ? std::nullopt : std::optional<std::string>("Bad state: none"));
  }
  void startGroupCallRoom(std::string groupId, CallPanelDone done) override {
    calls.push_back("start room " + groupId);
    if (done) done(startError);
  }
  // Every session id gets the same sink, so only the entry in calls tells which one was asked for.
  // The fake owns the sink, and the pointer is valid only while the fake lives.
  platform::qt::VideoFrameSink* remoteScreen(const std::string& sessionId) override {
    calls.push_back("screen " + sessionId);
    return &screen;
  }
  platform::qt::VideoFrameSink* groupRemoteScreen(const std::string& roomId) override {
    calls.push_back("group screen " + roomId);
    return &groupScreen;
  }

  // The panels' controls, recorded as the panel tests' fake does.
  void acceptIncomingCall() override { panel.acceptIncomingCall(); }
  void declineIncomingCall() override { panel.declineIncomingCall(); }
  void toggleCallMute() override { panel.toggleCallMute(); }
  void toggleCallScreenShare(std::optional<bool> enabled,
                             std::optional<std::string> sourceId) override {
    panel.toggleCallScreenShare(enabled, std::move(sourceId));
  }
  void setCallScreenShareQuality(ScreenShareQuality quality) override {
    panel.setCallScreenShareQuality(quality);
  }
  void hangupCall() override { panel.hangupCall(); }
  void clearCallSession() override { panel.clearCallSession(); }
  void answerGroupCallInvite(const std::string& roomId, bool accepted) override {
    panel.answerGroupCallInvite(roomId, accepted);
  }
  void toggleGroupCallMute(const std::string& roomId) override {
    panel.toggleGroupCallMute(roomId);
  }
  void toggleGroupCallScreenShare(const std::string& roomId, std::optional<std::string> sourceId,
                                  bool enabled, CallPanelDone done) override {
    panel.toggleGroupCallScreenShare(roomId, std::move(sourceId), enabled, std::move(done));
  }
  void setGroupCallScreenShareQuality(const std::string& roomId,
                                      ScreenShareQuality quality) override {
    panel.setGroupCallScreenShareQuality(roomId, quality);
  }
  void endGroupCallRoom(const std::string& roomId) override { panel.endGroupCallRoom(roomId); }
  void leaveGroupCallRoom(const std::string& roomId) override { panel.leaveGroupCallRoom(roomId); }
  void listScreenShareSources(
      std::function<void(std::vector<ScreenShareSource>, std::optional<std::string>)> done)
      override {
    panel.listScreenShareSources(std::move(done));
  }
  void showSnack(const std::string& text) override { panel.showSnack(text); }
  void showPlainSnack(const std::string& text) override { panel.showPlainSnack(text); }

  std::vector<std::string> calls;
  FakeCallPanelPort panel;
  // Two eligible members by default, so a preflight succeeds unless the test resets this.
  std::optional<GroupCallPreflightCounts> preflight = GroupCallPreflightCounts{.eligible = 2};
  std::optional<std::string> startError;
  platform::qt::VideoFrameSink screen;
  platform::qt::VideoFrameSink groupScreen;

 private:
  CallShellSnapshot _snapshot;
};

}  // namespace zt::app::testing
