/*
 * Guards an optional system notification service behind awaitable operations and turns a tap on a
 * notice into navigation. Each operation first checks whether the service is supported, then
 * initialises it on demand, then makes its one call; a throw ends in a log line, not at the
 * caller. Taps take a separate route: the payload text is parsed back and its type chooses which
 * handlers run.
 */
#include "app/provider/notification/notification_dispatcher.h"

#include <exception>

#include "common/util/logger.h"

namespace zt::app {
namespace {

const common::Logger& logger() {
  static const common::Logger log("Zentrove.Notifications");
  return log;
}

// Takes the exception as a pointer, so it can also be logged after the catch block has ended.
void warn(const char* message, const std::exception_ptr& error) {
  logger().warning(message, common::describeException(error), common::currentStackTrace());
}

}  // namespace

const std::shared_ptr<LocalNotificationDispatcher>& LocalNotificationDispatcher::instance() {
  // Null service and false together: each operation returns at its first check and never reaches
  // the null pointer.
  static const auto dispatcher = std::make_shared<LocalNotificationDispatcher>(nullptr, false);
  return dispatcher;
}

// Support needs both the flag and a service, so true with a null service still counts as
// unsupported. The check reads the member, as the parameter has already been moved from.
LocalNotificationDispatcher::LocalNotificationDispatcher(
    std::shared_ptr<SystemNotificationService> system, bool supported,
    std::function<void(std::string)> onTap)
    : _system(std::move(system)), _supported(supported && _system), _onTap(std::move(onTap)) {}

void LocalNotificationDispatcher::ensureInitialized() {
  if (_initialized) return;
  auto onTap = _onTap;
  // The callback holds its own copy of the handler and not this object, so a late tap does not
  // depend on the dispatcher's lifetime.
  _system->initialize([onTap](std::string payload) {
    if (onTap) onTap(std::move(payload));
  });
  // Set only after the service returned: a throw leaves it false and the next operation tries
  // again.
  _initialized = true;
}

asio::awaitable<void> LocalNotificationDispatcher::initialize() {
  if (!_supported) co_return;
  try {
    ensureInitialized();
  } catch (...) {
    warn("Notification initialization failed", std::current_exception());
  }
}

asio::awaitable<void> LocalNotificationDispatcher::requestPermissions() {
  if (!_supported) co_return;
  try {
    ensureInitialized();
    _system->requestPermission();
  } catch (...) {
    warn("Requesting notification permissions failed", std::current_exception());
  }
}

// Completes normally even when showing failed, so the caller cannot tell from it whether a notice
// appeared.
asio::awaitable<void> LocalNotificationDispatcher::showMessageNotification(
    NotificationEvent event, NotificationSettings settings) {
  if (!_supported) co_return;
  try {
    ensureInitialized();
    _system->show(event, settings.vibrateOnMessage);
  } catch (...) {
    warn("Showing message notification failed", std::current_exception());
  }
}

asio::awaitable<void> LocalNotificationDispatcher::showIncomingCallNotification(
    NotificationEvent event, NotificationSettings settings) {
  if (!_supported) co_return;
  try {
    ensureInitialized();
    _system->show(event, settings.vibrateOnCall);
  } catch (...) {
    warn("Showing call notification failed", std::current_exception());
  }
}

asio::awaitable<void> LocalNotificationDispatcher::cancelNotification(std::int32_t id) {
  if (!_supported) co_return;
  try {
    ensureInitialized();
    _system->cancel(id);
  } catch (...) {
    warn("Cancelling notification failed", std::current_exception());
  }
}

// Text and handlers are taken by value because they must outlive the waits below.
asio::awaitable<void> handleNotificationTap(std::string payloadText,
                                            NotificationTapHandlers handlers) {
  const auto payload = NotificationPayload::tryParse(payloadText);
  if (!payload) co_return;
  std::exception_ptr failure;
  try {
    // Runs before the type is looked at, so a payload with an unknown type or without a
    // conversation still brings the window back.
    if (handlers.showFromTray) co_await handlers.showFromTray();
    if (payload->type == "message") {
      if (!payload->conversationId) co_return;
      // Awaitables are built in named variables: g++ 12 mishandles temporaries inside co_await.
      auto selecting = handlers.selectConversation(*payload->conversationId);
      co_await std::move(selecting);
    } else if (payload->type == "call") {
      // Both are needed to find or make the caller's conversation; the address is optional and
      // passed on as it is.
      if (!payload->peerFingerprint || !payload->peerAlias) co_return;
      std::string alias = *payload->peerAlias;
      std::string fingerprint = *payload->peerFingerprint;
      std::optional<std::string> ip = payload->peerIp;
      auto ensuring = handlers.ensureConversation(std::move(alias), std::move(fingerprint), ip);
      std::string conversationId = co_await std::move(ensuring);
      auto selecting = handlers.selectConversation(std::move(conversationId));
      co_await std::move(selecting);
    } else {
      logger().warning("Unsupported notification payload type: " + payload->type);
    }
    // On the desktop the shell shows the selected conversation; nothing more to open.
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) warn("Failed to handle notification tap", failure);
}

}  // namespace zt::app
