/*
 * Completes a partly filled set of hooks so that the server can call any of them without testing
 * for empty ones. withDefaults copies the set, passes each hook with a fallback to orDefault, and
 * returns the copy; hooks already set are kept. The fallbacks capture nothing and share only the
 * logger, so they may outlive the ServerHooks they were made from. Those that return an awaitable
 * run, and log, only once awaited.
 */
#include "app/provider/network/server/server_hooks.h"

#include "app/provider/network/server/embedded_assets.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Server");

// Replaces the hook only when it is empty. F is deduced from both arguments, so they must have
// exactly the same type: this is why each call below wraps its lambda in the hook's own
// std::function type, as a bare lambda would not compile here.
template <class F>
void orDefault(F& hook, F fallback) {
  if (!hook) hook = std::move(fallback);
}
}  // namespace

ServerHooks ServerHooks::withDefaults() const {
  // Works on a copy, so the caller's set keeps its empty hooks and can still be filled in and
  // completed again later.
  ServerHooks h = *this;
  orDefault(h.readSettings, std::function<ServerSettings()>([] { return ServerSettings{}; }));
  // A path that is not built in yields a fixed HTML page instead of an error, even when the asset
  // asked for is not HTML; the warning is the only sign of it.
  orDefault(h.readAsset, std::function<std::string(std::string_view)>([](std::string_view path) {
              if (const auto bytes = embeddedAsset(path)) return std::string(*bytes);
              kLog.warning("Asset not built in: " + std::string(path));
              return std::string("<!DOCTYPE html><html><body>403</body></html>");
            }));
  // The device is taken by value, so it lives in the coroutine's frame until the body has run. A
  // lambda coroutine with captures would be different: it reads them from the closure, which would
  // then have to outlive the awaiting.
  orDefault(h.registerDevice,
            std::function<asio::awaitable<void>(common::Device)>(
                [](common::Device device) -> asio::awaitable<void> {
                  kLog.fine("Nearby devices not connected; not registering " + device.alias);
                  co_return;
                }));
  orDefault(h.addDiscoveryLog, std::function<void(std::string)>([](std::string line) {
              kLog.fine("Discovery log not connected: " + line);
            }));
  orDefault(h.showFromTray,
            std::function<void()>([] { kLog.fine("Window not connected; not showing"); }));
  orDefault(h.loadSelectionFromArgs,
            std::function<asio::awaitable<bool>(std::vector<std::string>)>(
                [](std::vector<std::string>) -> asio::awaitable<bool> {
                  kLog.fine("Send selection not connected; arguments ignored");
                  co_return false;
                }));
  orDefault(h.showSendTab, std::function<void()>([] { kLog.fine("Home page not connected"); }));
  orDefault(h.favoriteAlias, std::function<std::optional<std::string>(const std::string&)>(
                                 [](const std::string&) { return std::optional<std::string>(); }));
  orDefault(h.addHistoryEntry, std::function<asio::awaitable<void>(ReceivedHistoryEntry)>(
                                   [](ReceivedHistoryEntry entry) -> asio::awaitable<void> {
                                     kLog.fine("Receive history not connected: " + entry.id);
                                     co_return;
                                   }));
  orDefault(h.ensureGroupConversation,
            std::function<asio::awaitable<void>(GroupTransferContext, std::string)>(
                [](GroupTransferContext group, std::string) -> asio::awaitable<void> {
                  kLog.fine("Groups not connected: " + group.groupId);
                  co_return;
                }));
  orDefault(
      h.addIncomingTextMessage,
      std::function<asio::awaitable<void>(std::string, std::string, std::string, std::string)>(
          [](std::string, std::string, std::string, std::string) -> asio::awaitable<void> {
            kLog.fine("Chat not connected; incoming text not recorded");
            co_return;
          }));
  // One fallback serves two hooks of the same type. orDefault takes it by value, so each call
  // below gets its own copy and the first does not empty it for the second.
  auto chatNoOp = std::function<asio::awaitable<void>(IncomingTransferMessage)>(
      [](IncomingTransferMessage message) -> asio::awaitable<void> {
        kLog.fine("Chat not connected; transfer message of " + message.sessionId + " not recorded");
        co_return;
      });
  // Logs one line for the whole offer: three files give "3 transfer messages not recorded".
  orDefault(h.addIncomingFileMessages,
            std::function<asio::awaitable<void>(std::vector<IncomingTransferMessage>)>(
                [](std::vector<IncomingTransferMessage> files) -> asio::awaitable<void> {
                  kLog.fine("Chat not connected; " + std::to_string(files.size()) +
                            " transfer messages not recorded");
                  co_return;
                }));
  orDefault(h.addIncomingFolderMessage, chatNoOp);
  orDefault(h.finalizeIncomingFileTransfer, chatNoOp);
  orDefault(h.finalizeIncomingTransferSession,
            std::function<void(ChatDelivery, std::string, std::optional<std::string>)>(
                [](ChatDelivery, std::string sessionId, std::optional<std::string>) {
                  kLog.fine("Chat not connected; session " + sessionId + " not finalised");
                }));
  // Reports that no outgoing session matched, without looking at the ids.
  orDefault(h.cancelOutgoingByReceiver,
            std::function<bool(const std::string&, const std::string&)>(
                [](const std::string&, const std::string&) { return false; }));
  orDefault(h.notifySenderOfCancel,
            std::function<void(common::Device, std::string)>([](common::Device, std::string id) {
              kLog.fine("No client to tell the sender of " + id + " about the cancel");
            }));
  orDefault(h.sendMulticastAnnouncement,
            std::function<void()>([] { kLog.fine("Multicast not connected; no announcement"); }));
  orDefault(h.onStateChanged, std::function<void(const std::optional<ServerState>&)>(
                                  [](const std::optional<ServerState>&) {}));
  // Every member of ServerHooks is callable from here on. A hook added to the struct needs its own
  // orDefault call above, or calling it while empty throws std::bad_function_call.
  return h;
}

}  // namespace zt::app
