#pragma once
// The local secrets of the two chat stores, derived at every start from the stored show token
// and the stored security context (its JSON text). Each is 64 lower-case hex digits of a
// SHA-256, and those 64 characters are the password of the store's key derivation. They are
// never written anywhere: a store moved to another device, or kept after the settings were
// reset, cannot be opened.

#include <string>
#include <string_view>

namespace zt::app {

// SHA-256 over the show token, a line feed and the security context text.
std::string buildChatArchiveLocalSecret(std::string_view securityContextText,
                                        std::string_view showToken);

// SHA-256 over the show token, a line feed, the label "zentrove-chat-messages", a line feed
// and the security context text; so it differs from the archive's.
std::string buildChatMessageStoreLocalSecret(std::string_view securityContextText,
                                             std::string_view showToken);

}  // namespace zt::app
