#include "app/core_api/native_core_api_impl.h"

#include <cstring>
#include <string>

#include "native/src/codec.h"
#include "platform/async/async_stream.h"

namespace zt::app {
namespace {

constexpr std::int32_t kGenerateKeyPair = 22;

std::string replyText(const CoreMessage& value) {
  native::WireReader reader(value);
  return reader.readText();
}

}  // namespace

boost::asio::awaitable<CoreMessage> NativeCoreApiImpl::call(
    std::int32_t function, const std::vector<std::uint8_t>& arguments) {
  platform::AsyncStream<CoreMessage> replies;
  auto sink = replies.sink();
  const std::int64_t port = BridgePorts::instance().open([sink](CoreMessage message) {
    sink.add(std::move(message));
    return false;  // one reply per call
  });
  // The buffer belongs to the library from the dispatch on.
  const auto size = static_cast<std::int32_t>(arguments.size());
  std::uint8_t* buffer = _library.byteVecNew(size);
  if (size > 0) std::memcpy(buffer, arguments.data(), arguments.size());
  _library.dispatchAsync(function, port, buffer, size, size);

  std::optional<CoreMessage> reply = co_await replies.next();
  if (!reply || reply->empty()) throw NativeCorePanic("empty reply from the native core");
  const auto kind = static_cast<native::ReplyKind>((*reply)[0]);
  CoreMessage value(reply->begin() + 1, reply->end());
  switch (kind) {
    case native::ReplyKind::Success:
      co_return value;
    case native::ReplyKind::Error:
      throw NativeCoreCallError(replyText(value));
    case native::ReplyKind::Fault:
      throw NativeCorePanic(replyText(value));
    default:
      throw NativeCorePanic("unexpected reply kind " + std::to_string((*reply)[0]));
  }
}

boost::asio::awaitable<core::KeyPair> NativeCoreApiImpl::cryptoGenerateKeyPair() {
  const CoreMessage value = co_await call(kGenerateKeyPair, {});
  native::WireReader reader(value);
  core::KeyPair pair = native::decodeKeyPair(reader);
  reader.finish();
  co_return pair;
}

}  // namespace zt::app
