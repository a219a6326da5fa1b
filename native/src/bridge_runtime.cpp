/*
 * Connects library code to the functions the UI program installs: messages go out through the post
 * function, and host objects are called and dropped through the host API. For an app-side
 * callback, CallbackCalls hands out a number and stores a slot, the host object is called with
 * that number, and deliver later runs the slot with the output. Posts, sinks and callback calls
 * can come from different threads, so the shared state is atomic or guarded by a mutex.
 */
#include "native/src/bridge_runtime.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/src/util/debug_log.h"
#include "native/src/codec.h"

namespace zt::native {
using core::warnLine;
namespace {

std::atomic<BridgePostMessageFn> gPost{nullptr};
std::mutex gHostApiMutex;
BridgeHostApi gHostApi{};

// Returns a copy so that the UI program's functions run without the mutex held and may call back
// into the library.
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
  // A null api clears both functions; later calls are then refused and drops are skipped.
  gHostApi = api ? *api : BridgeHostApi{};
}

bool postMessage(std::int64_t port, const Message& message) {
  const BridgePostMessageFn post = gPost.load();
  if (!post || !post(port, message.data(), static_cast<std::int32_t>(message.size()))) {
    warnLine("bridge", "could not post a message to port " + std::to_string(port));
    return false;
  }
  return true;
}

PortStreamSink::~PortStreamSink() {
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

// Allocated once and never deleted, so threads still running at process exit do not meet a
// destroyed table.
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
    // Taking the slot out under the lock means a second output for the same number finds nothing.
    slot = std::move(it->second);
    s.slots.erase(it);
  }
  // Runs after the lock is released, since a slot may start another callback and expect() takes
  // the same mutex.
  slot(std::move(output));
}

void CallbackCalls::cancel(std::int32_t callNumber) {
  // Declared before the lock so that it is destroyed after the unlock; whatever the slot captured
  // is then released outside the mutex.
  Slot dropped;
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (const auto it = s.slots.find(callNumber); it != s.slots.end()) {
    dropped = std::move(it->second);
    s.slots.erase(it);
  }
}

void callAppCallback(const SharedHostObject& function, const Message& arguments,
                     std::function<void(std::optional<std::string> failure)> done) {
  // Shared because both the slot and the refusal path below need it.
  auto finish = std::make_shared<decltype(done)>(std::move(done));
  const std::int32_t number = CallbackCalls::instance().expect([finish](Message output) {
    // 0: success; 1 and a text: the failure's message.
    if (output.empty()) return (*finish)("empty callback output");
    if (output[0] == 0) return (*finish)(std::nullopt);
    try {
      WireReader reader(output.data() + 1, static_cast<std::int32_t>(output.size()) - 1,
                        static_cast<std::int32_t>(output.size()) - 1);
      (*finish)(reader.readText());
    } catch (const CodecFault& fault) {
      (*finish)(std::string("undecodable callback output: ") + fault.what());
    }
  });
  // On refusal the slot is removed first, then done runs on the calling thread, before this
  // function returns.
  if (!function->call(number, arguments)) {
    CallbackCalls::instance().cancel(number);
    (*finish)("the UI program did not take the callback call");
  }
}

std::size_t CallbackCalls::pending() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.slots.size();
}

}  // namespace zt::native
