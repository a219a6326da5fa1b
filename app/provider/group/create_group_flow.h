#pragma once
// Making a group from chosen nearby devices, as the create dialog does it: devices without a
// fingerprint are skipped (a member is known only by its fingerprint), the group is created
// with this device as owner, pushed to the chosen devices, and its conversation is ensured.
// The result says how many of them the first push reached.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "app/model/group/group.h"
#include "common/model/device.h"
#include "platform/state/container.h"

namespace zt::app {

struct CreatedGroup {
  Group group{};
  std::string conversationId{};
  int skipped = 0;  // chosen devices without a fingerprint
  int reached = 0;  // members the first push reached
  int pushed = 0;   // members it was sent to
};

boost::asio::awaitable<CreatedGroup> createGroupConversation(platform::state::Container& container,
                                                             std::string name,
                                                             std::vector<common::Device> chosen);

}  // namespace zt::app
