#pragma once
// The tasks of the discovery workers, as they travel from the UI side: records only, so that
// the worker controller can hold connectors typed by them.

#include <string>
#include <variant>
#include <vector>

namespace zt::common {

namespace discovery {

struct HttpFavoriteTarget {
  std::string ip{};
  std::vector<int> ports{};

  bool operator==(const HttpFavoriteTarget&) const = default;
};

}  // namespace discovery

struct HttpInterfaceScanTask {
  std::string localIp{};
  std::vector<int> ports{};
  bool https = false;
};

struct HttpFavoriteScanTask {
  std::vector<discovery::HttpFavoriteTarget> targets{};
  bool https = false;
};

// A subnet scan or a favourite scan.
struct HttpScanTask {
  std::variant<HttpInterfaceScanTask, HttpFavoriteScanTask> task{};
};

struct HttpTargetTask {
  std::string ip{};
  int port = 0;
  bool https = false;
};

// MulticastAnnouncementTask or MulticastRestartListenerTask; no task id.
struct MulticastTask {
  enum class Kind { announcement, restartListener };
  Kind kind = Kind::announcement;
};

}  // namespace zt::common
