#pragma once
// GroupChatService: a text written in a group conversation is stored here as sending, then
// posted to every other member in turn; it ends sent only when every other member took it at
// once (offline members, members without group_chat_v1 and failed posts make it failed). There
// is no relay and no retry. Receivers store a message id once, so a repeated post adds nothing.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

class GroupChatService {
 public:
  explicit GroupChatService(platform::state::Container& container) : _c(container) {}

  // Blank texts send nothing. std::runtime_error "Group not found: <id>" for a group not held.
  asio::awaitable<void> sendGroupText(std::string groupId, std::string text);

 private:
  platform::state::Container& _c;
};

inline const platform::state::Provider<std::shared_ptr<GroupChatService>> groupChatProvider{
    [](platform::state::Ref& ref) { return std::make_shared<GroupChatService>(ref); }};

}  // namespace zt::app
