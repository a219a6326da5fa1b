/*
 * Starts from the stored avatar and replaces it in two steps: the writer saves the normalized
 * text, then the state takes the same value.
 */
#include "app/provider/avatar/profile_avatar_service.h"

#include <utility>

#include "app/provider/avatar/avatar_hash.h"

namespace zt::app {

ProfileAvatarService::ProfileAvatarService(PersistenceService& persistence,
                                           PersistenceWriter writer)
    : Notifier(persistence.settings().getAvatarBase64()),
      _persistence(persistence),
      _writer(std::move(writer)) {}

asio::awaitable<void> ProfileAvatarService::setAvatarBase64(std::optional<std::string> base64) {
  std::optional<std::string> avatar = normalizeAvatarBase64(base64);
  // The closure gets its own copy because `avatar` is still needed for the state after the write.
  auto write = [this, avatar] { _persistence.settings().setAvatarBase64(avatar); };
  auto writing = _writer.run(std::move(write));
  co_await std::move(writing);
  setState(std::move(avatar));
}

}  // namespace zt::app
