/*
 * Produces the notice's state as plain values and flattens it to JSON for the floating window. A
 * hidden state keeps nothing but the offset, so the notice can reappear where it was left.
 */
#include "app/model/floating_message/desktop_floating_message_state.h"

namespace zt::app {

DesktopFloatingMessageState DesktopFloatingMessageState::hidden(FloatingOffset offset) {
  return DesktopFloatingMessageState{.offset = offset};
}

DesktopFloatingMessageState DesktopFloatingMessageState::copyWith(
    const DesktopFloatingMessageStateChanges& changes) const {
  DesktopFloatingMessageState copy = *this;
  // Presence decides, not the value: visible holding false hides the notice and body holding ""
  // blanks it, while an unset optional leaves the old value.
  if (changes.body) copy.body = *changes.body;
  if (changes.conversationId) copy.conversationId = *changes.conversationId;
  if (changes.offset) copy.offset = *changes.offset;
  if (changes.timestamp) copy.timestamp = *changes.timestamp;
  if (changes.title) copy.title = *changes.title;
  if (changes.visible) copy.visible = *changes.visible;
  return copy;
}

platform::json::Json DesktopFloatingMessageState::toJson() const {
  platform::json::Json json = platform::json::Json::object();
  json["visible"] = visible;
  json["conversationId"] = conversationId;
  json["title"] = title;
  json["body"] = body;
  json["timestamp"] = timestamp;
  json["offsetX"] = offset.x;
  json["offsetY"] = offset.y;
  return json;
}

}  // namespace zt::app
