#pragma once
// The floating window's link to the group calls: a view of the rooms that the group call
// service keeps current, and the room commands it runs. Until the group calls are wired in,
// the view stays empty and every command fails with kGroupCallsUnavailable.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/model/floating_call/floating_group_call_view.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

inline constexpr const char* kGroupCallsUnavailable = "Group calls are not available";

class FloatingGroupCallsService : public platform::state::Notifier<FloatingGroupCallView> {
 public:
  void publish(FloatingGroupCallView view) { setState(std::move(view)); }
};

class FloatingGroupCallCommands {
 public:
  virtual ~FloatingGroupCallCommands() = default;
  virtual asio::awaitable<void> answerInvite(std::string roomId, bool accepted) = 0;
  virtual asio::awaitable<void> endRoom(std::string roomId) = 0;
  virtual asio::awaitable<void> leaveRoom(std::string roomId) = 0;
  virtual asio::awaitable<void> toggleMute(std::string roomId) = 0;
};

class NoFloatingGroupCallCommands final : public FloatingGroupCallCommands {
 public:
  asio::awaitable<void> answerInvite(std::string, bool) override {
    fail();
    co_return;
  }
  asio::awaitable<void> endRoom(std::string) override {
    fail();
    co_return;
  }
  asio::awaitable<void> leaveRoom(std::string) override {
    fail();
    co_return;
  }
  asio::awaitable<void> toggleMute(std::string) override {
    fail();
    co_return;
  }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error(kGroupCallsUnavailable); }
};

inline const platform::state::NotifierProvider<FloatingGroupCallsService>
    floatingGroupCallsProvider{
        [](platform::state::Ref&) { return std::make_unique<FloatingGroupCallsService>(); }};

inline const platform::state::Provider<std::shared_ptr<FloatingGroupCallCommands>>
    floatingGroupCallCommandsProvider{[](platform::state::Ref&) {
      return std::shared_ptr<FloatingGroupCallCommands>(
          std::make_shared<NoFloatingGroupCallCommands>());
    }};

}  // namespace zt::app
