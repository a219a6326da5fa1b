/*
 * Builds a worker's two HTTP clients on its own loop, both with the snapshot's security context
 * and differing only in their time-out.
 */
#include "common/src/isolate/isolate_http_client_collection.h"

#include <stdexcept>
#include <tuple>

#include "common/src/isolate/peer_http_client.h"
#include "common/src/isolate/sync_state.h"

namespace zt::common {

IsolateHttpClientCollection computeWorkerHttpClients(platform::state::ViewRef& ref) {
  // Selecting two fields narrows the watch: a snapshot that differs only in its alias, for
  // instance, does not rebuild the clients.
  const auto [securityContext, discoveryTimeout] = ref.watch(syncProvider, [](const SyncState& s) {
    return std::make_tuple(s.securityContext, s.discoveryTimeout);
  });
  const HttpClientFactory& factory = ref.read(syncProvider).httpClientFactory;
  // Checked before either client is made, so a missing factory fails with a clear message.
  if (!factory) throw std::logic_error("The settings snapshot has no HTTP client factory");
  auto executor = ref.container().home().executor();
  return IsolateHttpClientCollection{
      factory(executor, std::chrono::milliseconds(discoveryTimeout), securityContext),
      factory(executor, kLongLivedTimeout, securityContext)};
}

}  // namespace zt::common
