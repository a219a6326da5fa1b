#pragma once
// What the receive page shows of an incoming offer, as the party pushing the page computes
// it: the HTTP receive request (answering the sender) or the WebRTC offer (whose operations
// do nothing). Built fresh whenever what it is computed from changes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/model/device.h"
#include "common/model/dto/file_dto.h"
#include "common/model/dto/session_status.h"

namespace zt::app {

struct ReceiveOffer {
  std::string sessionId{};
  // None when the session is gone or its state has no session status.
  std::optional<common::SessionStatus> status{};
  common::Device sender{};
  std::vector<common::FileDto> files{};
  std::optional<std::string> message{};  // the text of a text offer
  // Why the offer ended before the user could answer it (a transfer over a data channel).
  std::optional<std::string> error{};
  bool isLink = false;  // see isWebLink
  // The alias of the favourite with the sender's fingerprint, shown in place of its own.
  std::optional<std::string> favoriteAlias{};
  // The offer's receive session, when it has one: where its files go.
  std::optional<std::string> destinationDirectory{};
  bool flatDecline = false;  // the yaru colour mode styles "Decline" flat

  bool operator==(const ReceiveOffer&) const = default;
};

// An absolute http or https address with a host and no fragment, and nothing else: only such
// texts are offered to the system's URL opener (another scheme could start any handler).
bool isWebLink(std::string_view text);
// The part of an address after its last "."; the whole text without one ("#23" of
// 192.168.1.23).
std::string visualId(std::string_view address);

}  // namespace zt::app
