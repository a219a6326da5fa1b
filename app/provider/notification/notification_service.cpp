/*
 * Decides whether an incoming call or message deserves a sound and a notice, and takes them back
 * later. Both notify paths run the same gates in order: the setting, the window's visibility, then
 * a tag in the active set that stops repeats. Past the gates, calls go to the ringtone and the
 * dispatcher, messages to a tone and the floating sink. Cancelling a call or selecting a
 * conversation removes tags again, so the set is the state all these paths share.
 */
#include "app/provider/notification/notification_service.h"

#include <cctype>
#include <utility>

namespace zt::app {
namespace {

// The prefixes keep a call and a message with equal ids apart, both in the active set and in the
// hashed notice id.
constexpr std::string_view kCallTagPrefix = "call:";
constexpr std::string_view kMessageTagPrefix = "message:";

std::string tag(std::string_view prefix, std::string_view id) {
  return std::string(prefix) + std::string(id);
}

std::string messagePreview(const NotificationSettings& settings, const ChatMessage& message,
                           bool chinese) {
  // With previews off neither the text nor a file's name is shown.
  if (!settings.showMessagePreview) return chinese ? "你收到一条新消息" : "You have a new message";
  if (message.kind == ChatMessageKind::file) {
    return std::string(chinese ? "[文件]" : "[File]") + " " + message.content;
  }
  return message.content;
}

}  // namespace

std::int32_t notificationIdOf(std::string_view tag) {
  // FNV-1a over the UTF-8 bytes: the same tag gives the same id in every run.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : tag) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Clearing the top bit keeps the id from going negative, and 0 is moved to 1. An empty tag
  // leaves the hash at 2166136261, which becomes 18652613.
  const auto id = static_cast<std::int32_t>(hash & 0x7FFFFFFFu);
  return id == 0 ? 1 : id;
}

// The sound service is read once and kept, so a ringtone is stopped on the same object that
// started it.
NotificationService::NotificationService(platform::state::Container& container)
    : _container(container), _sounds(container.read(notificationSoundProvider)) {}

bool NotificationService::inForeground() const {
  const auto& visibility = _container.read(appVisibilitySourceProvider);
  // An empty reader counts as not in front, so notices go out.
  return visibility && isInForeground(visibility());
}

bool NotificationService::chineseSystem() const {
  const auto& locale = _container.read(systemLocaleProvider);
  const auto device = locale ? locale() : std::nullopt;
  // Without a known locale the notices are in English.
  if (!device) return false;
  const std::string language = normalizeDeviceLocale(*device).languageCode;
  // Compares the first two letters without regard to case: "zh" and "ZH" match, a lone "z" does
  // not.
  return language.size() >= 2 && std::tolower(static_cast<unsigned char>(language[0])) == 'z' &&
         std::tolower(static_cast<unsigned char>(language[1])) == 'h';
}

asio::awaitable<void> NotificationService::notifyIncomingCall(IncomingCallNotice session) {
  const NotificationSettings settings = _container.read(notificationSettingsProvider);
  if (!settings.enableCallNotifications) co_return;
  // Checked before the tag is added, so a call skipped here leaves no trace and can still notify
  // if announced again.
  if (inForeground()) co_return;
  const std::string callTag = tag(kCallTagPrefix, session.sessionId);
  // Added before the first wait, so two invites arriving together ring once.
  if (!_activeTags.insert(callTag).second) co_return;

  auto sounds = _sounds;
  if (settings.playCallRingtone) co_await sounds->startCallRingtone();

  const bool chinese = chineseSystem();
  NotificationPayload payload{.type = "call",
                              .sessionId = session.sessionId,
                              .peerFingerprint = session.peerFingerprint,
                              .peerAlias = session.peerAlias,
                              .peerIp = session.peerIp};
  // The id comes from the tag alone, so cancelling needs just the session id to compute the same
  // number.
  NotificationEvent event{.id = notificationIdOf(callTag),
                          .title = chinese ? "来电" : "Incoming call",
                          .body = session.peerAlias + (chinese ? " 正在呼叫你" : " is calling you"),
                          .payload = payload.toJsonString()};
  auto dispatcher = _container.read(notificationDispatcherProvider);
  auto showing = dispatcher->showIncomingCallNotification(std::move(event), settings);
  co_await std::move(showing);
}

asio::awaitable<void> NotificationService::cancelCallNotification(std::string sessionId) {
  const std::string callTag = tag(kCallTagPrefix, sessionId);
  // Forgetting the tag lets the same session id ring again later. A tag that was never added is no
  // error.
  _activeTags.erase(callTag);
  auto sounds = _sounds;
  co_await sounds->stopCallRingtone();
  auto dispatcher = _container.read(notificationDispatcherProvider);
  auto cancelling = dispatcher->cancelNotification(notificationIdOf(callTag));
  co_await std::move(cancelling);
}

asio::awaitable<void> NotificationService::notifyIncomingMessage(ChatConversation conversation,
                                                                 std::string conversationId,
                                                                 ChatMessage message) {
  const NotificationSettings settings = _container.read(notificationSettingsProvider);
  if (!settings.enableMessageNotifications) co_return;
  if (inForeground()) co_return;
  // The tag is added before the tone is awaited, so the same message delivered twice meanwhile
  // chimes once.
  if (!_activeTags.insert(tag(kMessageTagPrefix, message.id)).second) co_return;

  const bool chinese = chineseSystem();
  std::string title = conversation.title;
  std::string body = messagePreview(settings, message, chinese);

  auto sounds = _sounds;
  if (settings.playMessageSound) co_await sounds->playMessageTone();

  // Messages go to the floating window, not to a system notice.
  const std::shared_ptr<FloatingMessageSink> floating = _container.read(floatingMessageSinkProvider);
  floating->show(std::move(body), std::move(conversationId), std::move(title));
}

asio::awaitable<void> NotificationService::clearConversationNotifications(
    std::string conversationId) {
  // Message tags hold message ids and not the conversation, so those of other conversations go
  // too. Call tags stay, and a ringing call is not announced twice.
  std::erase_if(_activeTags, [](const std::string& t) { return t.starts_with(kMessageTagPrefix); });
  const std::shared_ptr<FloatingMessageSink> floating = _container.read(floatingMessageSinkProvider);
  floating->clearConversation(conversationId);
  auto dispatcher = _container.read(notificationDispatcherProvider);
  auto cancelling =
      dispatcher->cancelNotification(notificationIdOf(tag(kMessageTagPrefix, conversationId)));
  co_await std::move(cancelling);
}

}  // namespace zt::app
