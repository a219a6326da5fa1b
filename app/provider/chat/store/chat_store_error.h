#pragma once
// The errors the chat stores raise themselves. A ChatStoreFormatError carries one of the
// stores' fixed English messages (a file that is not ours, a tag that does not match, a newer
// version); callers catch it at the edge of their operation. File-system failures arrive as
// std::filesystem::filesystem_error instead, so that the two can be told apart.

#include <stdexcept>
#include <string>

namespace zt::app {

class ChatStoreFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument the caller must fix, named by `argumentName`.
class InvalidArgumentError : public std::invalid_argument {
 public:
  InvalidArgumentError(std::string argumentName, const std::string& message)
      : std::invalid_argument(message), _argumentName(std::move(argumentName)) {}

  const std::string& argumentName() const { return _argumentName; }

 private:
  std::string _argumentName;
};

// True for failures of the file system (and allocation), which must never be mistaken for
// damaged content: content is set aside or skipped, a failing disk is reported.
bool isEnvironmentFailure(const std::exception_ptr& error);

}  // namespace zt::app
