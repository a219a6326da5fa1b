#pragma once
// GroupSessionService: who may change a group and in which order a change is applied here and
// sent to the other members. The owner renames, sets roles, removes and adds members, hands the
// group over or dissolves it; any member leaves or refreshes its copy from the owner. Every
// change is stored before it is sent, so a failed push leaves the owner's copy changed and the
// unreached members behind until the next push or their own sync. A group this device is no
// longer in (left, dissolved, or found gone at the owner) leaves its conversation and messages
// in place, read-only: no group backs them any more.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "common/model/device.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

// A refused operation. Its description is "Bad state: " + message, which the screens show as
// "Action failed"; message() is the rule's own text.
class GroupRuleError : public std::logic_error {
 public:
  explicit GroupRuleError(const std::string& message)
      : std::logic_error("Bad state: " + message), _message(message) {}
  const std::string& message() const { return _message; }

 private:
  std::string _message;
};

class GroupSessionService {
 public:
  explicit GroupSessionService(platform::state::Container& container) : _c(container) {}

  asio::awaitable<Group> renameGroup(std::string groupId, std::string name);
  asio::awaitable<Group> setMemberRole(std::string groupId, std::string fingerprint,
                                       GroupMemberRole role);
  asio::awaitable<Group> kickMember(std::string groupId, std::string fingerprint);
  asio::awaitable<Group> addMembers(std::vector<common::Device> devices, std::string groupId);
  asio::awaitable<Group> transferOwnership(std::string groupId, std::string newOwner);
  asio::awaitable<void> dissolveGroup(std::string groupId);
  asio::awaitable<void> leaveGroup(std::string groupId);
  asio::awaitable<std::optional<Group>> syncGroup(std::string groupId);

  // This device's fingerprint: its certificate's.
  std::string me() const;

 private:
  const Group& requireGroup(const std::string& groupId) const;
  std::optional<common::Device> findDeviceByFingerprint(const std::string& fingerprint) const;
  std::vector<common::Device> targetsForGroup(const Group& group,
                                              const std::string& exceptFingerprint) const;
  asio::awaitable<void> ensureConversation(Group group);
  asio::awaitable<void> publishGroupUpdate(Group group, std::string senderFingerprint,
                                           std::vector<common::Device> extraTargets = {});

  platform::state::Container& _c;
};

inline const platform::state::Provider<std::shared_ptr<GroupSessionService>> groupSessionProvider{
    [](platform::state::Ref& ref) { return std::make_shared<GroupSessionService>(ref); }};

}  // namespace zt::app
