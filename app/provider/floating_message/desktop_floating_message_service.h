#pragma once
// The floating new-message notice: shown for 8 seconds after a message arrived; where the user
// last moved it is kept in memory only. The floating window watches this state and sends its
// commands here.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/model/floating_message/desktop_floating_message_state.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class DesktopFloatingMessageService
    : public platform::state::Notifier<DesktopFloatingMessageState> {
 public:
  static constexpr std::chrono::seconds kShowDuration{8};

  // showSendTab switches the home page to the send tab (where the chat is); may be empty.
  DesktopFloatingMessageService(asio::any_io_executor executor, std::function<void()> showSendTab,
                                std::chrono::milliseconds showFor = kShowDuration);
  ~DesktopFloatingMessageService() override { cancelTimer(); }

  // Shows the notice and (re)starts the 8 seconds after which it hides.
  void showMessage(std::string body, std::string conversationId, std::string title);
  // Hides the notice; the offset stays.
  void hide();
  // Only the offset changes; the timer runs on.
  void setOffset(FloatingOffset offset);
  // Opens the announced conversation (when there is one) and hides the notice.
  asio::awaitable<void> openConversation(platform::state::Container& container);
  // Hides the notice when it announces this conversation.
  void clearConversation(const std::string& conversationId);

 private:
  void cancelTimer();

  asio::any_io_executor _executor;
  std::function<void()> _showSendTab;
  std::chrono::milliseconds _showFor;
  std::shared_ptr<asio::steady_timer> _hideTimer;
};

// The floating window awaits this after it handled an open or hide command; it does nothing.
class DesktopFloatingMessageWindowService {
 public:
  asio::awaitable<void> settle() const { co_return; }
};

// The program overrides it with the switch to the home page's send tab.
inline const platform::state::Provider<std::function<void()>> floatingMessageShowSendTabProvider{
    [](platform::state::Ref&) { return std::function<void()>(); }};

inline const platform::state::NotifierProvider<DesktopFloatingMessageService>
    desktopFloatingMessageProvider{[](platform::state::Ref& ref) {
      return std::make_unique<DesktopFloatingMessageService>(
          ref.home().executor(), ref.read(floatingMessageShowSendTabProvider));
    }};

inline const platform::state::Provider<DesktopFloatingMessageWindowService>
    desktopFloatingMessageWindowServiceProvider{
        [](platform::state::Ref&) { return DesktopFloatingMessageWindowService{}; }};

}  // namespace zt::app
