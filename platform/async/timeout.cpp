#include "platform/async/timeout.h"

#include <string>

namespace zt::platform {

// The cast drops fractions, so 1500 microseconds reads "1 ms" in the message while limit() keeps
// the exact value.
TimeoutError::TimeoutError(Duration limit)
    : std::runtime_error(
          "Timed out after " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
          " ms"),
      _limit(limit) {}

}  // namespace zt::platform
