/*
 * Opens the native core library, verifies its interface hash, fills a table of its exports and
 * gives it the functions it calls back. All of this collects in one Loaded object that becomes
 * visible only at the end of init(), so a throw on the way leaves the instance uninitialised and
 * init() can be tried again. Callers run init() first, then use api(), and call shutdown() last.
 * Nothing here locks, so init() has to be finished before other threads use the instance.
 */
#include "app/core_api/native_core.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>

#include "app/core_api/native_core_api_impl.h"
#include "common/util/logger.h"

namespace zt::app {
namespace {

const common::Logger kLog("Zentrove.NativeCore");

// The cast to Fn is unchecked: a type that differs from the export's real signature compiles and
// goes wrong only when called. A null symbol counts as missing, and the error says how the library
// was opened.
template <typename Fn>
Fn bindExport(void* library, const char* name, const std::string& loadedFrom) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    throw NativeCoreStateError("The native core library has no export " + std::string(name) + " (" +
                               loadedFrom + ")");
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

// Lives on the heap, so `binding` keeps its address when init() moves the ownership. `api` is
// declared after `binding` and is therefore destroyed before it.
struct NativeCore::Loaded {
  void* library = nullptr;
  std::string loadedFrom;
  CoreLibraryBinding binding;
  std::unique_ptr<NativeCoreApiImpl> api;
  // Null until init() has fetched it, and null again once shutdown() has used it.
  BridgeShutdownFn shutdown = nullptr;
};

NativeCoreLoadOptions defaultNativeCoreLoadOptions() {
  NativeCoreLoadOptions options;
#ifndef NDEBUG
  const char* folder = std::getenv(kNativeCoreDirVariable);
  // An empty variable counts as unset. With the variable set to /tmp/core the candidate is
  // /tmp/core/libzentrove_core.so; without it, started in /work, it is
  // /work/build/libzentrove_core.so.
  const std::filesystem::path dir = folder && *folder
                                        ? std::filesystem::path(folder)
                                        : std::filesystem::current_path() / kNativeCoreDevFolder;
  options.firstCandidate = dir / kNativeCoreLibraryName;
#endif
  return options;
}

NativeCore& NativeCore::instance() {
  static NativeCore core;
  return core;
}

bool NativeCore::isInitialized() const {
  return _loaded != nullptr;
}

NativeCoreApi& NativeCore::api() {
  if (!_loaded) throw NativeCoreStateError("The native core has not been initialised");
  return *_loaded->api;
}

void NativeCore::shutdown() {
  if (!_loaded || !_loaded->shutdown) return;
  // Cleared before the call, so a second shutdown() returns at the check above. `_loaded` stays,
  // which means isInitialized() remains true and api() still returns the object.
  const BridgeShutdownFn shutdown = std::exchange(_loaded->shutdown, nullptr);
  shutdown();
  kLog.info("Native core library shut down");
}

std::string NativeCore::loadedFrom() const {
  return _loaded ? _loaded->loadedFrom : "";
}

void NativeCore::init(const NativeCoreLoadOptions& options) {
  if (_loaded) throw NativeCoreStateError("The native core bridge must not be initialised twice");
  auto loaded = std::make_unique<Loaded>();
  std::error_code ignored;
  // With the error code overload, a path that cannot be examined counts as absent instead of
  // throwing. A candidate that exists but does not load is an error; there is no second attempt by
  // plain name.
  if (options.firstCandidate && std::filesystem::exists(*options.firstCandidate, ignored)) {
    loaded->loadedFrom = "opened " + options.firstCandidate->string();
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // start and not a later call. RTLD_LOCAL keeps its symbols out of the lookup for libraries
    // loaded afterwards.
    loaded->library = dlopen(options.firstCandidate->c_str(), RTLD_NOW | RTLD_LOCAL);
  } else {
    loaded->loadedFrom = "opened " + options.plainName + " by name";
    if (options.firstCandidate) {
      loaded->loadedFrom += " (" + options.firstCandidate->string() + " does not exist)";
    }
    loaded->library = dlopen(options.plainName.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!loaded->library) {
    // Read once into a variable because dlerror() clears the message: a second call would return
    // null.
    const char* error = dlerror();
    throw NativeCoreStateError("Could not load the native core library: " +
                               std::string(error ? error : loaded->loadedFrom));
  }
  // A failed start leaves nothing loaded.
  struct Unload {
    void* library;
    ~Unload() {
      if (library) dlclose(library);
    }
  } unload{loaded->library};

  CoreLibraryBinding& b = loaded->binding;
  const std::string& from = loaded->loadedFrom;
  void* lib = loaded->library;
  b.contentHash = bindExport<BridgeContentHashFn>(lib, "bridge_content_hash", from);
  // The hash comes first: a library of another interface may lack exports this one binds.
  const std::int32_t libraryHash = b.contentHash();
  if (libraryHash != native::kBridgeContentHash) {
    throw NativeCoreStateError(
        "The native core library and the UI program are out of sync: the library's interface "
        "hash is " +
        std::to_string(libraryHash) + ", the UI program's is " +
        std::to_string(native::kBridgeContentHash));
  }
  // If one of these exports is missing, the throw passes through `unload`, which closes the
  // library.
  b.dispatchAsync = bindExport<BridgeDispatchAsyncFn>(lib, "bridge_dispatch_async", from);
  b.deliverCallbackOutput =
      bindExport<BridgeDeliverCallbackOutputFn>(lib, "bridge_deliver_callback_output", from);
  b.storePostMessage = bindExport<BridgeStorePostMessageFn>(lib, "bridge_store_post_message", from);
  b.initHostApi = bindExport<BridgeInitHostApiFn>(lib, "bridge_init_host_api", from);
  b.createShutdownCallback =
      bindExport<BridgeCreateShutdownCallbackFn>(lib, "bridge_create_shutdown_callback", from);
  b.byteVecNew = bindExport<BridgeByteVecNewFn>(lib, "bridge_byte_vec_new", from);
  b.byteVecResize = bindExport<BridgeByteVecResizeFn>(lib, "bridge_byte_vec_resize", from);
  b.byteVecFree = bindExport<BridgeByteVecFreeFn>(lib, "bridge_byte_vec_free", from);
  // The retain and release exports share one function type, so the compiler does not notice a
  // swapped pair or the name of another handle type.
  b.retainTlSignalingConnection =
      bindExport<BridgeHandleFn>(lib, "bridge_retain_TlSignalingConnection", from);
  b.releaseTlSignalingConnection =
      bindExport<BridgeHandleFn>(lib, "bridge_release_TlSignalingConnection", from);
  b.retainRTCReceiveController =
      bindExport<BridgeHandleFn>(lib, "bridge_retain_RTCReceiveController", from);
  b.releaseRTCReceiveController =
      bindExport<BridgeHandleFn>(lib, "bridge_release_RTCReceiveController", from);
  b.retainRTCSendController =
      bindExport<BridgeHandleFn>(lib, "bridge_retain_RTCSendController", from);
  b.releaseRTCSendController =
      bindExport<BridgeHandleFn>(lib, "bridge_release_RTCSendController", from);
  b.retainRTCFileSender = bindExport<BridgeHandleFn>(lib, "bridge_retain_RTCFileSender", from);
  b.releaseRTCFileSender = bindExport<BridgeHandleFn>(lib, "bridge_release_RTCFileSender", from);
  b.retainRTCFileReceiver = bindExport<BridgeHandleFn>(lib, "bridge_retain_RTCFileReceiver", from);
  b.releaseRTCFileReceiver =
      bindExport<BridgeHandleFn>(lib, "bridge_release_RTCFileReceiver", from);

  // Allocated before the library receives any pointer into this program.
  loaded->api = std::make_unique<NativeCoreApiImpl>(b);
  b.storePostMessage(&BridgePorts::post);
  // Static because the library is given its address, which must stay valid after init() returns.
  static const BridgeHostApi kHostApi{&BridgeHostObjects::call, &BridgeHostObjects::drop};
  b.initHostApi(&kHostApi);
  loaded->shutdown = b.createShutdownCallback();

  unload.library = nullptr;  // keep it: the library stays loaded for the life of the process
  _loaded = std::move(loaded);
  kLog.info("Native core library loaded: " + _loaded->loadedFrom);
}

}  // namespace zt::app
