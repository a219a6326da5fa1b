#pragma once
// The failure of reading a record from JSON: names the record type, the path of keys down to
// the value that failed and why.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform::json {

class MappingError : public std::exception {
 public:
  explicit MappingError(std::string reason);

  // Called while the error travels out of nested values, innermost key first.
  void prependKey(std::string_view key);
  void setTypeName(std::string_view typeName);

  // The key of the innermost value that failed; empty when the failure is not inside a key.
  std::string key() const;
  // The keys from the outermost record down, separated by ".".
  std::string path() const;
  const std::string& typeName() const { return _typeName; }
  const std::string& reason() const { return _reason; }

  const char* what() const noexcept override { return _message.c_str(); }

 private:
  void rebuildMessage();

  std::string _reason;
  std::string _typeName;
  std::vector<std::string> _keysInnermostFirst;
  std::string _message;
};

}  // namespace zt::platform::json
