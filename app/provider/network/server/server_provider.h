#pragma once
// serverProvider serves the one ServerService of a container. Its delegate comes from
// serverDelegateProvider: by default the settings-side services (settings, identity, favourites,
// receive history, profile avatar); start-up overrides it to add discovery, chat and the window.
// Every change of the server state is handed on to this device's description.

#include <memory>

#include "app/provider/network/server/server_delegate.h"
#include "app/provider/network/server/server_service.h"
#include "app/util/blocking_pool_provider.h"
#include "platform/state/container.h"

namespace zt::app {

// What a start reads: the current settings, the effective device type and model, the stored
// identity and the profile avatar.
ServerSettings readServerSettings(platform::state::Ref& ref);

// Answers what the settings-side services can; the rest keep their no-ops. The container
// must outlive it.
class SettingsServerDelegate : public NullServerDelegate {
 public:
  explicit SettingsServerDelegate(platform::state::Ref& ref) : _ref(ref) {}

  ServerSettings readSettings() override;
  std::optional<std::string> favoriteAlias(const std::string& fingerprint) override;
  // A favourite's address.
  bool isKnownPeer(const std::string& ip) override;
  asio::awaitable<void> addHistoryEntry(ReceivedHistoryEntry entry) override;

 protected:
  platform::state::Ref& _ref;
};

// Sets the server input of the device description from a server state.
void publishServerState(platform::state::Ref& ref, const std::optional<ServerState>& state);

inline const platform::state::Provider<std::shared_ptr<ServerDelegate>> serverDelegateProvider{
    [](platform::state::Ref& ref) -> std::shared_ptr<ServerDelegate> {
      return std::make_shared<SettingsServerDelegate>(ref);
    }};

inline const platform::state::NotifierProvider<ServerService> serverProvider{
    [](platform::state::Ref& ref) {
      ReceiveOptions options;
      options.writers = ref.read(blockingPoolProvider);
      return std::make_unique<ServerService>(ref.home().executor(),
                                             ref.read(serverDelegateProvider), std::move(options));
    },
    [](platform::state::Ref& ref, const std::optional<ServerState>&,
       const std::optional<ServerState>& next) { publishServerState(ref, next); }};

}  // namespace zt::app
