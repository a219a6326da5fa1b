#pragma once
// What the conversation views' call controls read and ask for: the one-to-one call, the group
// call rooms, the known groups and this device's fingerprint, the starters, and everything the
// call panels ask (CallPanelPort). Answers arrive on the Qt thread. CallShellBridge binds it to
// the call services; tests fake it.

#include <QObject>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/model/call/call_session_state.h"
#include "app/model/group_call/group_call_room.h"
#include "app/widget/call/call_panel_port.h"
#include "app/widget/call/group_call_preflight_dialog.h"
#include "common/model/device.h"

namespace zt::platform::qt {
class VideoFrameSink;
}

namespace zt::app {

struct CallShellSnapshot {
  std::optional<CallSessionState> session{};
  // The session's media still holds the peer's screen (it can outlast remoteScreenSharing).
  bool callHasRemoteScreen = false;
  std::vector<GroupCallRoomState> rooms{};  // in the state's order
  // The rooms whose share owner is another device and whose screen arrives here.
  std::set<std::string> remoteScreenRooms{};
  std::map<std::string, std::string> groups{};  // the local groups: id -> name
  std::string selfFingerprint{};
};

class CallShellPort : public QObject, public CallPanelPort {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~CallShellPort() override;

  virtual const CallShellSnapshot& snapshot() const = 0;

  // An audio call; the call's own failures land in the session, not in done.
  virtual void startOutgoingCall(common::Device device, CallPanelDone done) = 0;
  // The counts of the group's members for the preflight question; an error text otherwise.
  virtual void groupCallPreflight(
      std::string groupId,
      std::function<void(std::optional<GroupCallPreflightCounts>, std::optional<std::string>)>
          done) = 0;
  virtual void startGroupCallRoom(std::string groupId, CallPanelDone done) = 0;
  // Where the peer's shared screen of the call is drawn; null when it shows nothing.
  virtual platform::qt::VideoFrameSink* remoteScreen(const std::string& sessionId) = 0;
  // Where the share owner's screen of the room is drawn; null when it shows nothing.
  virtual platform::qt::VideoFrameSink* groupRemoteScreen(const std::string& roomId) = 0;

 signals:
  void snapshotChanged();
};

}  // namespace zt::app
