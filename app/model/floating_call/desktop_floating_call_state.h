#pragma once
// What the floating call window shows, as one immutable record the main window derives and
// sends to it as JSON. Decoding is lenient about what is missing (defaults) and about unknown
// enum names (the enum's default), strict about a present value of the wrong type.

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/codec.h"

namespace zt::app {

enum class DesktopFloatingCallKind { none, direct, group, message };
enum class DesktopFloatingCallLifecycle { idle, incoming, active, terminal };
enum class DesktopFloatingCallOpenTargetType { directConversation, groupConversation };

std::string_view floatingCallKindName(DesktopFloatingCallKind kind);
std::string_view floatingCallLifecycleName(DesktopFloatingCallLifecycle lifecycle);
std::string_view floatingCallOpenTargetTypeName(DesktopFloatingCallOpenTargetType type);
// Unknown names read as the first value.
DesktopFloatingCallKind floatingCallKindOf(std::string_view name);
DesktopFloatingCallLifecycle floatingCallLifecycleOf(std::string_view name);
DesktopFloatingCallOpenTargetType floatingCallOpenTargetTypeOf(std::string_view name);

struct FloatingCallOffset {
  double x = 0;
  double y = 0;

  bool operator==(const FloatingCallOffset&) const = default;
};

struct DesktopFloatingCallPreferencesState {
  bool enabled = true;
  bool hiddenByUser = false;
  FloatingCallOffset offset{};  // (0, 0): no position saved

  // Never changes enabled.
  DesktopFloatingCallPreferencesState copyWith(std::optional<bool> hiddenByUser,
                                               std::optional<FloatingCallOffset> offset) const;

  platform::json::Json toJson() const;
  // Throws platform::json::MappingError for a value of the wrong type.
  static DesktopFloatingCallPreferencesState fromJson(const platform::json::Json& json);

  bool operator==(const DesktopFloatingCallPreferencesState&) const = default;
};

struct DesktopFloatingCallOpenTarget {
  DesktopFloatingCallOpenTargetType type = DesktopFloatingCallOpenTargetType::directConversation;
  std::optional<std::string> conversationId{};
  std::optional<std::string> peerFingerprint{};
  std::optional<std::string> peerAlias{};
  std::optional<std::string> peerIp{};
  std::optional<std::string> groupId{};
  std::optional<std::string> groupName{};

  // All seven keys, absent values as null.
  platform::json::Json toJson() const;
  static DesktopFloatingCallOpenTarget fromJson(const platform::json::Json& json);

  bool operator==(const DesktopFloatingCallOpenTarget&) const = default;
};

struct DesktopFloatingCallState {
  DesktopFloatingCallPreferencesState preferences{};
  bool visible = false;
  DesktopFloatingCallKind kind = DesktopFloatingCallKind::none;
  DesktopFloatingCallLifecycle lifecycle = DesktopFloatingCallLifecycle::idle;
  std::optional<std::string> sessionId{};
  std::optional<std::string> roomId{};
  std::optional<std::string> groupId{};
  std::string title{};
  std::string subtitle{};
  bool muted = false;
  bool localScreenSharing = false;
  bool remoteScreenSharing = false;
  std::optional<std::string> screenShareOwnerAlias{};
  bool isGroupCoordinator = false;
  bool canAccept = false;
  bool canDecline = false;
  bool canToggleMute = false;
  bool canEndOrLeave = false;
  bool canOpen = false;
  bool canHide = false;
  std::optional<DesktopFloatingCallOpenTarget> openTarget{};

  // Carries nothing; also where both windows start.
  static DesktopFloatingCallState hidden(DesktopFloatingCallPreferencesState preferences = {});

  // All 21 keys in field order, nulls included.
  platform::json::Json toJson() const;
  // Throws platform::json::MappingError when json is not an object or a value has the wrong
  // type; a nested record that is not an object counts as missing.
  static DesktopFloatingCallState fromJson(const platform::json::Json& json);

  bool operator==(const DesktopFloatingCallState&) const = default;
};

}  // namespace zt::app
