/*
 * Converts the floating call records to JSON and back, and their enums to and from names. One
 * table per enum serves both directions, with an enumerator's value as its index. The state's
 * toJson and fromJson delegate the preferences and the open target to those records' own methods.
 * Reading starts from a default-made record and fills it key by key through a Reader, so the keys
 * used for writing and reading must stay the same.
 */
#include "app/model/floating_call/desktop_floating_call_state.h"

#include <array>

#include "app/model/chat/chat_json_reader.h"

namespace zt::app {

using platform::json::Json;

namespace {

// The order must match the enum's declaration: group has the value 2 and so takes the third name.
// A new enumerator needs its name at the same position, or writing it would index past the end of
// the array.
constexpr std::array<std::string_view, 4> kKindNames{"none", "direct", "group", "message"};
constexpr std::array<std::string_view, 4> kLifecycleNames{"idle", "incoming", "active", "terminal"};
// The first name is also what an unknown type falls back to, as this enum has no neutral value.
constexpr std::array<std::string_view, 2> kTargetTypeNames{"directConversation",
                                                           "groupConversation"};

// The position of the match becomes the enum value. In the kind table "message" matches at i = 3
// and gives message, while "Message" matches nothing, because the comparison is exact, and gives
// value 0, none.
template <class E, std::size_t N>
E byName(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return static_cast<E>(0);
}

// Keeps an absent value apart from an empty one: nullopt becomes null, an empty string stays "".
Json orNull(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

// An enum travels as its name; a name of another JSON type is an error like any other scalar.
template <class E, std::size_t N>
E readEnum(const chat_json::Reader& reader, std::string_view key,
           const std::array<std::string_view, N>& names) {
  const std::optional<std::string> name = reader.optionalName(key);
  // A missing name ends at the same value 0 as an unknown one, so callers cannot tell the two
  // apart.
  return name ? byName<E>(names, *name) : static_cast<E>(0);
}

// Nested records must be objects; anything else there counts as missing.
const Json* nestedObject(const Json& json, std::string_view key) {
  const auto found = json.find(key);
  if (found == json.end() || !found->is_object()) return nullptr;
  // Points into the caller's json, so it may be used only while that document lives; both callers
  // decode from it at once.
  return &*found;
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run. The index is not
// checked: the argument must be a declared enumerator.
std::string_view floatingCallKindName(DesktopFloatingCallKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}
std::string_view floatingCallLifecycleName(DesktopFloatingCallLifecycle lifecycle) {
  return kLifecycleNames[static_cast<std::size_t>(lifecycle)];
}
std::string_view floatingCallOpenTargetTypeName(DesktopFloatingCallOpenTargetType type) {
  return kTargetTypeNames[static_cast<std::size_t>(type)];
}
// Undoes floatingCallKindName for every enumerator, as long as the names in the table are
// distinct.
DesktopFloatingCallKind floatingCallKindOf(std::string_view name) {
  return byName<DesktopFloatingCallKind>(kKindNames, name);
}
DesktopFloatingCallLifecycle floatingCallLifecycleOf(std::string_view name) {
  return byName<DesktopFloatingCallLifecycle>(kLifecycleNames, name);
}
DesktopFloatingCallOpenTargetType floatingCallOpenTargetTypeOf(std::string_view name) {
  return byName<DesktopFloatingCallOpenTargetType>(kTargetTypeNames, name);
}

// An absent argument means "keep", not "reset". copyWith(false, nullopt) clears hiddenByUser and
// keeps the offset; forgetting a saved position takes an explicit (0, 0).
DesktopFloatingCallPreferencesState DesktopFloatingCallPreferencesState::copyWith(
    std::optional<bool> newHiddenByUser, std::optional<FloatingCallOffset> newOffset) const {
  DesktopFloatingCallPreferencesState copy = *this;
  if (newHiddenByUser) copy.hiddenByUser = *newHiddenByUser;
  if (newOffset) copy.offset = *newOffset;
  return copy;
}

// The offset is flattened into two keys instead of a nested object, and fromJson reads it back in
// that form.
Json DesktopFloatingCallPreferencesState::toJson() const {
  Json object = Json::object();
  object["enabled"] = enabled;
  object["hiddenByUser"] = hiddenByUser;
  object["offsetX"] = offset.x;
  object["offsetY"] = offset.y;
  return object;
}

DesktopFloatingCallPreferencesState DesktopFloatingCallPreferencesState::fromJson(
    const Json& json) {
  const chat_json::Reader reader(json, "DesktopFloatingCallPreferencesState");
  DesktopFloatingCallPreferencesState out;
  // The fallbacks repeat the member initializers in the header, so a changed default has to be
  // changed in both places. Note that a missing enabled reads as true.
  out.enabled = reader.optionalFlag("enabled").value_or(true);
  out.hiddenByUser = reader.optionalFlag("hiddenByUser").value_or(false);
  // Each coordinate falls back by itself: with only offsetX = 40 present, the offset becomes (40,
  // 0).
  out.offset.x = reader.optionalNumber("offsetX").value_or(0);
  out.offset.y = reader.optionalNumber("offsetY").value_or(0);
  return out;
}

Json DesktopFloatingCallOpenTarget::toJson() const {
  Json object = Json::object();
  object["type"] = floatingCallOpenTargetTypeName(type);
  object["conversationId"] = orNull(conversationId);
  object["peerFingerprint"] = orNull(peerFingerprint);
  object["peerAlias"] = orNull(peerAlias);
  object["peerIp"] = orNull(peerIp);
  object["groupId"] = orNull(groupId);
  object["groupName"] = orNull(groupName);
  return object;
}

// The type and the ids are read independently and not checked against each other. From type
// "groupConversation" and groupId "g1" comes a group target whose other five texts are absent.
DesktopFloatingCallOpenTarget DesktopFloatingCallOpenTarget::fromJson(const Json& json) {
  const chat_json::Reader reader(json, "DesktopFloatingCallOpenTarget");
  DesktopFloatingCallOpenTarget out;
  out.type = readEnum<DesktopFloatingCallOpenTargetType>(reader, "type", kTargetTypeNames);
  out.conversationId = reader.optionalText("conversationId");
  out.peerFingerprint = reader.optionalText("peerFingerprint");
  out.peerAlias = reader.optionalText("peerAlias");
  out.peerIp = reader.optionalText("peerIp");
  out.groupId = reader.optionalText("groupId");
  out.groupName = reader.optionalText("groupName");
  return out;
}

// Visible stays false even when the preferences have enabled set; a caller that wants the window
// shown must set it afterwards.
DesktopFloatingCallState DesktopFloatingCallState::hidden(
    DesktopFloatingCallPreferencesState preferences) {
  DesktopFloatingCallState state;
  state.preferences = preferences;
  return state;
}

// A key renamed here but not in fromJson raises no error there: the value just reads as missing
// and takes its default.
Json DesktopFloatingCallState::toJson() const {
  Json object = Json::object();
  object["preferences"] = preferences.toJson();
  object["visible"] = visible;
  object["kind"] = floatingCallKindName(kind);
  object["lifecycle"] = floatingCallLifecycleName(lifecycle);
  object["sessionId"] = orNull(sessionId);
  object["roomId"] = orNull(roomId);
  object["groupId"] = orNull(groupId);
  object["title"] = title;
  object["subtitle"] = subtitle;
  object["muted"] = muted;
  object["localScreenSharing"] = localScreenSharing;
  object["remoteScreenSharing"] = remoteScreenSharing;
  object["screenShareOwnerAlias"] = orNull(screenShareOwnerAlias);
  object["isGroupCoordinator"] = isGroupCoordinator;
  object["canAccept"] = canAccept;
  object["canDecline"] = canDecline;
  object["canToggleMute"] = canToggleMute;
  object["canEndOrLeave"] = canEndOrLeave;
  object["canOpen"] = canOpen;
  object["canHide"] = canHide;
  // The null written for an absent target is not an object, so nestedObject skips it on reading
  // and the target is absent again.
  object["openTarget"] = openTarget ? openTarget->toJson() : Json();
  return object;
}

// Flags are taken as sent, with no check that they fit the kind or lifecycle; keeping them
// consistent is up to whoever builds the state.
DesktopFloatingCallState DesktopFloatingCallState::fromJson(const Json& json) {
  const chat_json::Reader reader(json, "DesktopFloatingCallState");
  DesktopFloatingCallState out;
  if (const Json* preferences = nestedObject(json, "preferences"))
    out.preferences = DesktopFloatingCallPreferencesState::fromJson(*preferences);
  out.visible = reader.optionalFlag("visible").value_or(false);
  out.kind = readEnum<DesktopFloatingCallKind>(reader, "kind", kKindNames);
  out.lifecycle = readEnum<DesktopFloatingCallLifecycle>(reader, "lifecycle", kLifecycleNames);
  out.sessionId = reader.optionalText("sessionId");
  out.roomId = reader.optionalText("roomId");
  out.groupId = reader.optionalText("groupId");
  // Title and subtitle are plain strings, so a missing one becomes empty, unlike the ids above,
  // which stay absent.
  out.title = reader.optionalText("title").value_or("");
  out.subtitle = reader.optionalText("subtitle").value_or("");
  out.muted = reader.optionalFlag("muted").value_or(false);
  out.localScreenSharing = reader.optionalFlag("localScreenSharing").value_or(false);
  out.remoteScreenSharing = reader.optionalFlag("remoteScreenSharing").value_or(false);
  out.screenShareOwnerAlias = reader.optionalText("screenShareOwnerAlias");
  out.isGroupCoordinator = reader.optionalFlag("isGroupCoordinator").value_or(false);
  out.canAccept = reader.optionalFlag("canAccept").value_or(false);
  out.canDecline = reader.optionalFlag("canDecline").value_or(false);
  out.canToggleMute = reader.optionalFlag("canToggleMute").value_or(false);
  out.canEndOrLeave = reader.optionalFlag("canEndOrLeave").value_or(false);
  out.canOpen = reader.optionalFlag("canOpen").value_or(false);
  out.canHide = reader.optionalFlag("canHide").value_or(false);
  // An empty object still counts as a target: it gives a directConversation target with no ids,
  // whereas null gives none.
  if (const Json* target = nestedObject(json, "openTarget"))
    out.openTarget = DesktopFloatingCallOpenTarget::fromJson(*target);
  return out;
}

}  // namespace zt::app
