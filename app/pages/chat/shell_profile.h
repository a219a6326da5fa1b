#pragma once
// The profile entry both chat shells open (the desktop rail's avatar, the mobile Me card):
// asks for the alias and stores a changed, non-blank one; a failure is told as a snack bar.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

namespace zt::app {

class ChatShellPort;

// Given the current alias, the edited one; none when cancelled.
using AliasEditor = std::function<std::optional<std::string>(const std::string& alias)>;

// editAlias stands in for the dialog when set (tests).
void editShellProfile(ChatShellPort& port, QWidget* parent, const AliasEditor& editAlias);

}  // namespace zt::app
