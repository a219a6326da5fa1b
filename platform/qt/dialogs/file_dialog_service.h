#pragma once
// The file and folder dialogs as the services see them: plain C++, no Qt type, so the UI
// program's services (which never link Qt) can hold one. Every call returns at once; the
// answer comes through the reply, which may run on any thread (callers post it to their own
// loop). QtFileDialogService implements it; tests fake it.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/timestamp.h"

namespace zt::platform::dialogs {

template <typename T>
using Reply = std::function<void(std::exception_ptr error, T value)>;

// A failure of a platform service, with the service's code. A dialog the user closed without
// choosing may report itself as the code "CANCELED".
class PlatformError : public std::runtime_error {
 public:
  PlatformError(std::string code, const std::string& message)
      : std::runtime_error(message), _code(std::move(code)) {}
  const std::string& code() const { return _code; }

 private:
  std::string _code;
};

inline constexpr const char* kCanceledCode = "CANCELED";

// A file as the dialog reports it.
struct DialogPickedFile {
  std::string path;
  std::string name;
  std::int64_t size = 0;
  std::optional<json::Timestamp> lastModified{};

  bool operator==(const DialogPickedFile&) const = default;
};

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;

  // Several files; an empty list when the user cancelled.
  virtual void pickFiles(Reply<std::vector<DialogPickedFile>> reply) = 0;
  // One folder; none when the user cancelled.
  virtual void pickDirectory(Reply<std::optional<std::string>> reply) = 0;
};

}  // namespace zt::platform::dialogs
