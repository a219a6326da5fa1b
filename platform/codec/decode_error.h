#pragma once
// Thrown by every decoder of this folder when its input is not well-formed.

#include <stdexcept>
#include <string>

namespace zt::platform::codec {

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zt::platform::codec
