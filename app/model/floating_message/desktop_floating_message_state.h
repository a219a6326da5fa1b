#pragma once
// What the floating new-message notice shows: a message's conversation, title and body, and
// where the user last moved the notice. The floating window reads it as JSON.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/codec.h"

namespace zt::app {

struct FloatingOffset {
  double x = 0;
  double y = 0;

  bool operator==(const FloatingOffset&) const = default;
};

struct DesktopFloatingMessageStateChanges {
  std::optional<std::string> body{};
  std::optional<std::string> conversationId{};
  std::optional<FloatingOffset> offset{};
  std::optional<std::int64_t> timestamp{};
  std::optional<std::string> title{};
  std::optional<bool> visible{};
};

struct DesktopFloatingMessageState {
  bool visible = false;
  std::string conversationId{};  // empty when none
  std::string title{};
  std::string body{};
  std::int64_t timestamp = 0;  // UTC milliseconds of the notice; 0 when none
  FloatingOffset offset{};

  static DesktopFloatingMessageState hidden(FloatingOffset offset = {});
  DesktopFloatingMessageState copyWith(const DesktopFloatingMessageStateChanges& changes) const;
  // {"visible","conversationId","title","body","timestamp","offsetX","offsetY"}
  platform::json::Json toJson() const;

  bool operator==(const DesktopFloatingMessageState&) const = default;
};

}  // namespace zt::app
