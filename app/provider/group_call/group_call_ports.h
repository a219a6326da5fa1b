#pragma once
// What GroupCallService needs of the rest of the program, as small interfaces so that tests
// drive it alone: the program around the rooms (this device, the nearby devices, the groups,
// the conversation's lines, the language), the store of the rooms and the rooms' media. The
// delivery of its messages is the GroupCallControlService, its time a CallClock.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/group_call/group_call_dtos.h"
#include "app/model/group/group.h"
#include "common/model/device.h"
#include "platform/json/codec.h"

namespace zt::app {

namespace asio = boost::asio;

class CallActivity;
class CallClock;
class GroupCallControlService;

// A line for a group's conversation.
struct GroupCallSystemMessage {
  std::string groupId{};
  std::string groupName{};
  int memberCount = 0;
  std::string text{};
  bool outgoing = false;
  bool incrementUnread = true;
};

class GroupCallHost {
 public:
  virtual ~GroupCallHost() = default;
  virtual common::Device ownDevice() = 0;
  virtual std::vector<common::Device> nearbyDevices() = 0;
  virtual std::optional<Group> findGroup(const std::string& groupId) = 0;
  virtual asio::awaitable<void> addSystemMessage(GroupCallSystemMessage message) = 0;
  // The texts of the simplified-Chinese locale, else English.
  virtual bool chinese() = 0;
};

// The stored list of rooms.
class GroupCallRoomStore {
 public:
  virtual ~GroupCallRoomStore() = default;
  virtual std::vector<platform::json::Json> load() = 0;
  // Writes the list; throws when the write fails.
  virtual asio::awaitable<void> store(std::vector<platform::json::Json> rooms) = 0;
};

// The room's local media, filled in by the audio mesh; absent, a room has no media.
class GroupCallMedia {
 public:
  virtual ~GroupCallMedia() = default;
  // The room became or stayed active: connect to the other joined participants.
  virtual void scheduleMesh(const std::string& roomId) = 0;
  virtual bool hasRuntime(const std::string& roomId) const = 0;
  virtual asio::awaitable<void> closePeer(std::string roomId, std::string fingerprint) = 0;
  // Closes every peer, stops the microphone and the room's join timers.
  virtual asio::awaitable<void> disposeRoom(std::string roomId) = 0;
  virtual void setMuted(const std::string& roomId, bool muted) = 0;
  virtual asio::awaitable<void> receiveOffer(GroupCallMediaOfferDto offer) = 0;
  virtual asio::awaitable<void> receiveAnswer(GroupCallMediaAnswerDto answer) = 0;
  virtual asio::awaitable<void> receiveCandidate(GroupCallMediaCandidateDto candidate) = 0;
  // This device's screen to every peer of the room, and back off. A mesh without video cannot
  // capture, so the default start fails and the share is released again.
  virtual asio::awaitable<void> startScreenShare(std::string roomId,
                                                 std::optional<std::string> sourceId) {
    throw std::runtime_error("Could not acquire a screen video track.");
    co_return;
  }
  virtual asio::awaitable<void> stopScreenShare(std::string roomId) { co_return; }
  // The room's quality changed: a running share captures its source again at the new numbers.
  virtual asio::awaitable<void> restartScreenShare(std::string roomId) { co_return; }
};

struct GroupCallServiceParts {
  std::shared_ptr<GroupCallHost> host{};
  std::shared_ptr<CallClock> clock{};
  // None: no room is stored or read back.
  std::shared_ptr<GroupCallRoomStore> store{};
  // None: nothing is sent.
  std::shared_ptr<GroupCallControlService> control{};
  // None: no one-to-one call to exclude.
  std::shared_ptr<CallActivity> activity{};
};

}  // namespace zt::app
