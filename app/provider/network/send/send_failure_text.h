#pragma once
// What the sender reads when a session from a conversation ends without reaching its
// receiver: the bubble only says "failed", so the reason is told beside it.

#include <optional>
#include <string>

#include "common/model/dto/session_status.h"

namespace zt::app {

class Translations;

// The receiver's refusal, busy answer or cancel, or the error shortened for the screen; none
// for a session that finished, is still running, or that this device cancelled.
std::optional<std::string> sendFailureText(common::SessionStatus status,
                                           const std::optional<std::string>& error,
                                           const Translations& texts);

}  // namespace zt::app
