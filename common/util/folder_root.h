#pragma once
// The one folder that every name of a transfer lies in ("a/x", "a/y" -> "a"), found name by
// name so that no list of the names is made.

#include <optional>
#include <string>
#include <string_view>

namespace zt::common {

class FolderRoot {
 public:
  void add(std::string_view name) {
    if (_none) return;
    const std::size_t slash = name.find('/');
    const std::string_view candidate = name.substr(0, slash);
    if (slash == std::string_view::npos || slash == 0 || (_root && *_root != candidate)) {
      _none = true;
      return;
    }
    if (!_root) _root.emplace(candidate);
  }
  // None when a name lay outside a folder or in another one, or no name was added.
  std::optional<std::string> result() && { return _none ? std::nullopt : std::move(_root); }

 private:
  std::optional<std::string> _root;
  bool _none = false;
};

}  // namespace zt::common
