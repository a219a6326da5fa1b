/*
 * Every change to the error rebuilds the whole message straight away, so what() only has to hand
 * out a stored string and needs no allocation while the exception is being handled.
 */
#include "platform/json/mapping_error.h"

namespace zt::platform::json {

MappingError::MappingError(std::string reason) : _reason(std::move(reason)) {
  rebuildMessage();
}

void MappingError::prependKey(std::string_view key) {
  _keysInnermostFirst.emplace_back(key);
  rebuildMessage();
}

void MappingError::setTypeName(std::string_view typeName) {
  _typeName = typeName;
  rebuildMessage();
}

// The first key prepended is the innermost, hence front().
std::string MappingError::key() const {
  return _keysInnermostFirst.empty() ? std::string{} : _keysInnermostFirst.front();
}

// Walks the list backwards: "b" prepended first and "a" second give "a.b".
std::string MappingError::path() const {
  std::string joined;
  for (auto it = _keysInnermostFirst.rbegin(); it != _keysInnermostFirst.rend(); ++it) {
    if (!joined.empty()) joined += '.';
    joined += *it;
  }
  return joined;
}

void MappingError::rebuildMessage() {
  _message = "Failed to read " + (_typeName.empty() ? std::string{"JSON"} : _typeName);
  const std::string keys = path();
  if (!keys.empty()) _message += " at \"" + keys + "\"";
  _message += ": " + _reason;
}

}  // namespace zt::platform::json
