#pragma once
// Thrown by the native core's operations; the call frame turns its text into an error reply.

#include <stdexcept>

namespace zt::core {

class CoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zt::core
