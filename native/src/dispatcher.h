#pragma once
// dispatch_api_call: selects a function by number, decodes its arguments on the caller's
// thread, queues its body on the runtime or the pool and posts exactly one reply to the reply
// port. A buffer that does not decode ends the call with one fault reply; the body never runs.

#include <cstdint>

namespace zt::native {

// Takes ownership of `buffer` (allocated with bridge_byte_vec_new). After the shutdown every
// call ends with one fault reply.
void dispatchApiCall(std::int32_t function, std::int64_t replyPort, std::uint8_t* buffer,
                     std::int32_t length, std::int32_t dataLength);

// The library's end: refuses further calls, drops every handle the UI program still holds, ends
// the sessions and joins every thread of the core within a bounded time. Later calls do nothing.
void shutdownNativeCore();

}  // namespace zt::native
