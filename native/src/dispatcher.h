#pragma once
// dispatch_api_call: selects a function by number, decodes its arguments on the caller's
// thread, queues its body on the runtime or the pool and posts exactly one reply to the reply
// port. A buffer that does not decode ends the call with one fault reply; the body never runs.

#include <cstdint>

namespace zt::native {

// Takes ownership of `buffer` (allocated with bridge_byte_vec_new).
void dispatchApiCall(std::int32_t function, std::int64_t replyPort, std::uint8_t* buffer,
                     std::int32_t length, std::int32_t dataLength);

}  // namespace zt::native
