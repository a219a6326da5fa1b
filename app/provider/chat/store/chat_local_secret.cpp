/*
 * Joins the same two stored texts with line feeds and hashes them, with a fixed label between them
 * for one store, so each store gets its own password.
 */
#include "app/provider/chat/store/chat_local_secret.h"

#include "platform/codec/bytes.h"
#include "platform/crypto/digest.h"

namespace zt::app {
namespace {

// Part of the hashed input: changing one byte yields another secret, and message files already
// sealed stop authenticating.
constexpr std::string_view kMessageStoreLabel = "zentrove-chat-messages";

}  // namespace

std::string buildChatArchiveLocalSecret(std::string_view securityContextText,
                                        std::string_view showToken) {
  std::string input;
  // The token is hashed first though it is the second parameter; swapped arguments still compile
  // but give a different secret.
  input.append(showToken).append("\n").append(securityContextText);
  return platform::crypto::sha256HexLower(platform::asBytes(input));
}

std::string buildChatMessageStoreLocalSecret(std::string_view securityContextText,
                                             std::string_view showToken) {
  std::string input;
  input.append(showToken)
      .append("\n")
      .append(kMessageStoreLabel)
      .append("\n")
      .append(securityContextText);
  return platform::crypto::sha256HexLower(platform::asBytes(input));
}

}  // namespace zt::app
