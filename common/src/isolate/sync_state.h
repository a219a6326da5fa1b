#pragma once
// The settings snapshot every worker runs on: what the workers need to know about this device.
// The UI side builds it at start-up and publishes a new one to the discovery workers whenever
// one of its values changes; a worker holds its copy in SyncService (syncProvider) and changes
// it only through UpdateSyncStateAction, in message order.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/model/device_info_result.h"
#include "common/model/protocol_type.h"
#include "common/src/isolate/custom_http_client.h"
#include "platform/crypto/stored_security_context.h"
#include "platform/state/action.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

namespace zt::common {

// Builds a worker's HTTP client bound to the worker's executor.
using HttpClientFactory = std::function<std::shared_ptr<CustomHttpClient>(
    asio::any_io_executor executor, std::chrono::milliseconds timeout,
    const platform::crypto::StoredSecurityContext& securityContext)>;

struct SyncState {
  // Fixed for the life of the program (copies keep them; equality ignores them).
  // Run by every worker before it takes messages.
  std::function<void()> init{};
  // Lets a worker reach the UI engine's platform services; opaque here.
  std::shared_ptr<const void> rootIsolateToken{};
  HttpClientFactory httpClientFactory{};

  platform::crypto::StoredSecurityContext securityContext{};
  DeviceInfoResult deviceInfo{};
  std::string alias{};
  std::optional<std::string> avatarBase64{};
  std::optional<std::string> avatarHash{};
  int port = 51516;
  std::optional<std::vector<std::string>> networkWhitelist{};
  std::optional<std::vector<std::string>> networkBlacklist{};
  ProtocolType protocol = ProtocolType::https;
  std::string multicastGroup = "224.0.0.167";
  std::int64_t discoveryTimeout = 500;  // milliseconds
  bool serverRunning = true;
  bool download = false;

  // Compares the fields that copies can change.
  bool operator==(const SyncState& other) const;

  // "SyncState(securityContext: <SecurityContext>, deviceInfo: ..., avatarBase64: <set>, ...)":
  // no key material, no avatar picture, no fixed fields.
  std::string toString() const;
};

class SyncService : public platform::state::Notifier<SyncState> {
 public:
  explicit SyncService(SyncState initial) : Notifier(std::move(initial)) {}
};

// The snapshot replaces the worker's one whole.
class UpdateSyncStateAction : public platform::state::Action<SyncService> {
 public:
  explicit UpdateSyncStateAction(SyncState syncState) : _syncState(std::move(syncState)) {}
  SyncState reduce() { return _syncState; }

 private:
  SyncState _syncState;
};

// A worker's snapshot; the worker start overrides it with the start snapshot.
inline const platform::state::NotifierProvider<SyncService> syncProvider{
    platform::state::NotInitialized{"Not initialized"}};

}  // namespace zt::common
