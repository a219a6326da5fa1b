#pragma once
// The floating window's link to the group calls: a view of the rooms made from the group call
// service's state, and the room commands it runs on that service.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/model/floating_call/floating_group_call_view.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

struct GroupCallState;

FloatingGroupCallView floatingGroupCallViewOf(const GroupCallState& state);

class FloatingGroupCallCommands {
 public:
  virtual ~FloatingGroupCallCommands() = default;
  virtual asio::awaitable<void> answerInvite(std::string roomId, bool accepted) = 0;
  virtual asio::awaitable<void> endRoom(std::string roomId) = 0;
  virtual asio::awaitable<void> leaveRoom(std::string roomId) = 0;
  virtual asio::awaitable<void> toggleMute(std::string roomId) = 0;
};

FloatingGroupCallView computeFloatingGroupCalls(platform::state::ViewRef& ref);
std::shared_ptr<FloatingGroupCallCommands> programFloatingGroupCallCommands(
    platform::state::Ref& ref);

inline const platform::state::ViewProvider<FloatingGroupCallView> floatingGroupCallsProvider{
    computeFloatingGroupCalls};

inline const platform::state::Provider<std::shared_ptr<FloatingGroupCallCommands>>
    floatingGroupCallCommandsProvider{programFloatingGroupCallCommands};

}  // namespace zt::app
