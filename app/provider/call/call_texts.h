#pragma once
// The user texts of a one-to-one call that the call service writes itself: refusals, the ring
// time-out and the chat summary of a finished call. Each takes the table of the current
// language.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/model/call/call_session_state.h"

namespace zt::app {

class Translations;

// The trimmed, lower-cased text is not empty and holds "busy".
bool isBusyMessage(std::string_view text);
// The peer's reason for refusing as the user reads it: "Call declined" for the usual reasons,
// the busy text for a busy peer, anything else as the peer sent it.
std::string normalizeDeclineReason(const std::optional<std::string>& reason,
                                   const Translations& table);
std::string callUnansweredMessage(const Translations& table);
// "mm:ss" under an hour, else "hh:mm:ss"; negative counts as 0.
std::string formatCallDuration(std::int64_t seconds);
// "Audio call · 01:15" (or the video or Chinese form), measured from connectedAt.
std::string buildCallEndedSummary(std::int64_t endedAt, const CallSessionState& session,
                                  const Translations& table);

}  // namespace zt::app
