/*
 * Answers the server's calls when no real service is behind them: settings come back as the
 * ServerSettings defaults, assets come from the built-in set, and lookups give none or false. The
 * class holds no state, so its methods may be called in any order. Methods that return an
 * awaitable are coroutines that start only when awaited, so their log lines appear then and not at
 * the call. A derived delegate such as SettingsServerDelegate overrides what it can answer and
 * inherits the rest.
 */
#include "app/provider/network/server/server_delegate.h"

#include "app/provider/network/server/embedded_assets.h"
#include "common/util/logger.h"

namespace zt::app {

namespace {
const common::Logger kLog("Zentrove.Server");
}  // namespace

ServerSettings NullServerDelegate::readSettings() {
  return ServerSettings{};
}

// A path that is not built in does not fail. It gets one fixed HTML page whatever kind of asset
// was asked for, so a caller that wants a script receives HTML too, and only the warning in the
// log shows the miss.
std::string NullServerDelegate::readAsset(std::string_view path) {
  if (const auto bytes = embeddedAsset(path)) return std::string(*bytes);
  kLog.warning("Asset not built in: " + std::string(path));
  return std::string("<!DOCTYPE html><html><body>403</body></html>");
}

asio::awaitable<void> NullServerDelegate::registerDevice(common::Device device) {
  kLog.fine("Nearby devices not connected; not registering " + device.alias);
  // The co_return is what makes this body a coroutine; without it there would be no awaitable to
  // hand back.
  co_return;
}

void NullServerDelegate::addDiscoveryLog(std::string line) {
  kLog.fine("Discovery log not connected: " + line);
}

void NullServerDelegate::showFromTray() {
  kLog.fine("Window not connected; not showing");
}

asio::awaitable<bool> NullServerDelegate::loadSelectionFromArgs(std::vector<std::string>) {
  kLog.fine("Send selection not connected; arguments ignored");
  co_return false;
}

void NullServerDelegate::showSendTab() {
  kLog.fine("Home page not connected");
}

std::optional<std::string> NullServerDelegate::favoriteAlias(const std::string&) {
  return std::nullopt;
}

// ServerService::bindServer asks this through isKnownAddress, so with this delegate no address
// counts as known.
bool NullServerDelegate::isKnownPeer(const std::string&) {
  return false;
}

asio::awaitable<void> NullServerDelegate::addHistoryEntry(ReceivedHistoryEntry entry) {
  kLog.fine("Receive history not connected: " + entry.id);
  co_return;
}

asio::awaitable<void> NullServerDelegate::ensureGroupConversation(GroupTransferContext group,
                                                                  std::string) {
  kLog.fine("Groups not connected: " + group.groupId);
  co_return;
}

asio::awaitable<void> NullServerDelegate::addIncomingTextMessage(std::string, std::string,
                                                                 std::string, std::string) {
  kLog.fine("Chat not connected; incoming text not recorded");
  co_return;
}

asio::awaitable<void> NullServerDelegate::addIncomingFileMessages(IncomingFileOffer offer) {
  kLog.fine("Chat not connected; " + std::to_string(offer.files.size()) +
            " transfer messages not recorded");
  co_return;
}

asio::awaitable<void> NullServerDelegate::addIncomingFolderMessage(IncomingFileMessage folder) {
  kLog.fine("Chat not connected; transfer message of " + folder.transferSessionId +
            " not recorded");
  co_return;
}

asio::awaitable<void> NullServerDelegate::finalizeIncomingFileTransfer(IncomingFileMessage file) {
  kLog.fine("Chat not connected; transfer message of " + file.transferSessionId + " not recorded");
  co_return;
}

void NullServerDelegate::finalizeIncomingTransferSession(ChatMessageDelivery, std::string sessionId,
                                                         std::optional<std::string>) {
  kLog.fine("Chat not connected; session " + sessionId + " not finalised");
}

// False is the answer for "no such outgoing session"; neither argument is looked at.
bool NullServerDelegate::cancelOutgoingByReceiver(const std::string&, const std::string&) {
  return false;
}

void NullServerDelegate::notifySenderOfCancel(common::Device, std::string sessionId) {
  kLog.fine("No client to tell the sender of " + sessionId + " about the cancel");
}

void NullServerDelegate::sendMulticastAnnouncement() {
  kLog.fine("Multicast not connected; no announcement");
}

void NullServerDelegate::onStateChanged(const std::optional<ServerState>&) {}

}  // namespace zt::app
