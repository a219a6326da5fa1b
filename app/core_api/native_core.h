#pragma once
// The UI program's entry to libzentrove_core.so: loads it once, checks that both sides carry
// the same interface hash, installs the bridge runtime's functions and then offers the calls
// the UI program makes (NativeCoreApi).

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/core_api/native_core_api.h"

namespace zt::app {

constexpr const char* kNativeCoreLibraryName = "libzentrove_core.so";
// Debug builds look here first: a folder named by this variable, else the build folder below
// the current directory.
constexpr const char* kNativeCoreDirVariable = "ZENTROVE_CORE_DIR";
constexpr const char* kNativeCoreDevFolder = "build";

// The library is missing or unloadable, an export is missing, the hashes differ, or the core
// is used before or initialised twice.
class NativeCoreStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct NativeCoreLoadOptions {
  // Opened by this full path when the file exists.
  std::optional<std::filesystem::path> firstCandidate;
  // Otherwise by plain name: the dynamic loader finds it beside the program.
  std::string plainName = kNativeCoreLibraryName;
};

// The development copy comes first in debug builds only.
NativeCoreLoadOptions defaultNativeCoreLoadOptions();

class NativeCore {
 public:
  static NativeCore& instance();

  void init(const NativeCoreLoadOptions& options = defaultNativeCoreLoadOptions());
  bool isInitialized() const;
  // Throws NativeCoreStateError before init().
  NativeCoreApi& api();
  // The program's exit, once it let its handles go: the library ends its sessions and joins its
  // threads (bounded). Nothing before init(); once only. Later calls get the library's fault.
  void shutdown();
  // How the library was opened, for error reports and the start-up log.
  std::string loadedFrom() const;

 private:
  NativeCore() = default;
  struct Loaded;
  std::unique_ptr<Loaded> _loaded;
};

}  // namespace zt::app
