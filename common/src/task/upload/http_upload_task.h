#pragma once
// The messages an upload worker takes: one upload per file, the cancel of an upload by its task
// id, and the content-URI resolver set once after the worker has started (task id -1).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/model/device.h"
#include "common/src/isolate/custom_http_client.h"

namespace zt::common {

struct HttpUploadTask {
  std::optional<std::string> sessionId{};  // absent for a receiver of protocol version 1.0
  std::string token{};
  std::string fileId{};
  std::optional<std::string> path{};
  std::optional<std::string> bytes{};
  std::string mime{};
  std::int64_t size = 0;
  Device target{};
};

struct HttpUploadCancelTask {
  std::int64_t taskId = 0;
};

// Reads "content://" URIs. No such reader exists on this platform; the resolver keeps the
// hook so that a path of that form fails clearly instead of being opened as a file.
class AndroidUriContentStreamResolver {
 public:
  using Reader = std::function<std::shared_ptr<ChunkStream>(const std::string& uri)>;

  AndroidUriContentStreamResolver() = default;
  explicit AndroidUriContentStreamResolver(Reader reader) : _reader(std::move(reader)) {}

  // Binds the resolver to the worker's platform services.
  void init(const std::shared_ptr<const void>& rootIsolateToken) { _token = rootIsolateToken; }
  // Throws std::runtime_error without a reader.
  std::shared_ptr<ChunkStream> resolve(const std::string& uri) const;

 private:
  Reader _reader;
  std::shared_ptr<const void> _token;
};

struct HttpUploadSetContentStreamResolverTask {
  AndroidUriContentStreamResolver resolver{};
};

using BaseHttpUploadTask =
    std::variant<HttpUploadTask, HttpUploadCancelTask, HttpUploadSetContentStreamResolverTask>;

}  // namespace zt::common
