#pragma once
// This device's own avatar (absent when there is none), as stored in zt_avatar_base64.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "app/provider/persistence/persistence_provider.h"
#include "platform/state/container.h"
#include "platform/state/notifier.h"

namespace zt::app {

class ProfileAvatarService : public platform::state::Notifier<std::optional<std::string>> {
 public:
  ProfileAvatarService(PersistenceService& persistence, PersistenceWriter writer);

  // Stores the trimmed avatar (absent or blank text removes the key), then makes it the state.
  // A failed write keeps the state and reaches the caller.
  asio::awaitable<void> setAvatarBase64(std::optional<std::string> base64);

 private:
  PersistenceService& _persistence;
  PersistenceWriter _writer;
};

inline const platform::state::NotifierProvider<ProfileAvatarService> profileAvatarProvider{
    [](platform::state::Ref& ref) {
      return std::make_unique<ProfileAvatarService>(ref.read(persistenceProvider).get(),
                                                    ref.read(persistenceWriterProvider));
    }};

}  // namespace zt::app
