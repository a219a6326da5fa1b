#include "native/src/bridge_runtime.h"

#include <atomic>
#include <map>
#include <mutex>

#include "native/src/codec.h"
#include "native/src/util/debug_log.h"

namespace zt::native {
namespace {

std::atomic<BridgePostMessageFn> gPost{nullptr};
std::mutex gHostApiMutex;
BridgeHostApi gHostApi{};

BridgeHostApi hostApi() {
  std::lock_guard lock(gHostApiMutex);
  return gHostApi;
}

}  // namespace

void storePostMessage(BridgePostMessageFn post) {
  gPost.store(post);
}

void initHostApi(const BridgeHostApi* api) {
  std::lock_guard lock(gHostApiMutex);
  gHostApi = api ? *api : BridgeHostApi{};
}

void postMessage(std::int64_t port, const Message& message) {
  const BridgePostMessageFn post = gPost.load();
  if (!post || !post(port, message.data(), static_cast<std::int32_t>(message.size()))) {
    warnLine("bridge", "could not post a message to port " + std::to_string(port));
  }
}

StreamSink::~StreamSink() {
  postMessage(_port, endOfStreamReply());
}

HostObject::~HostObject() {
  if (const auto api = hostApi(); api.dropHostObject) api.dropHostObject(_id);
}

bool HostObject::call(std::int32_t callNumber, const Message& arguments) const {
  const auto api = hostApi();
  return api.callHostObject && api.callHostObject(_id, callNumber, arguments.data(),
                                                  static_cast<std::int32_t>(arguments.size()));
}

struct CallbackCalls::State {
  mutable std::mutex mutex;
  std::map<std::int32_t, Slot> slots;
  std::int32_t next = 0;
};

CallbackCalls::State& CallbackCalls::state() const {
  static auto* state = new State;
  return *state;
}

CallbackCalls& CallbackCalls::instance() {
  static auto* calls = new CallbackCalls;
  return *calls;
}

std::int32_t CallbackCalls::expect(Slot slot) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::int32_t number = s.next++;
  s.slots.emplace(number, std::move(slot));
  return number;
}

void CallbackCalls::deliver(std::int32_t callNumber, Message output) {
  Slot slot;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it = s.slots.find(callNumber);
    if (it == s.slots.end()) return;
    slot = std::move(it->second);
    s.slots.erase(it);
  }
  slot(std::move(output));
}

std::size_t CallbackCalls::pending() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.slots.size();
}

}  // namespace zt::native
