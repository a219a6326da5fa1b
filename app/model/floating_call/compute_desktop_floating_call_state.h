#pragma once
// The floating window's state from the call, chat, group call, group, floating message and
// preference states: a shown message outranks a one-to-one call, which outranks a group room.
// Pure; every text is made in the main window's language (English or else Chinese).

#include <map>
#include <optional>
#include <string>

#include "app/model/floating_call/desktop_floating_call_state.h"
#include "app/model/floating_call/floating_group_call_view.h"

namespace zt::app {

struct CallState;
struct ChatState;
struct Group;
struct DesktopFloatingMessageState;

inline constexpr const char* kFloatingSharingOwnerSelf = "You";

struct FloatingCallInputs {
  const CallState& call;
  const ChatState& chat;
  const FloatingGroupCallView& groupCalls;
  const std::map<std::string, Group>& groups;
  const DesktopFloatingMessageState& message;
  const DesktopFloatingCallPreferencesState& preferences;
  const std::string& ownFingerprint;
  bool englishTexts = true;
};

DesktopFloatingCallState computeDesktopFloatingCallState(const FloatingCallInputs& in);

// The direct conversation with this fingerprint, else the first with this IP (map order): an
// IP is reused across devices, a fingerprint is not. Each is tested only when not empty.
std::optional<std::string> findDirectConversationId(const ChatState& chat,
                                                    const std::string& fingerprint,
                                                    const std::optional<std::string>& ip);

}  // namespace zt::app
