#include "app/provider/chat/chat_archive_actions.h"

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/persistence/persistence_provider.h"

namespace zt::app {

asio::awaitable<void> ExportChatArchiveAction::reduce() {
  platform::state::Ref& container = ref();
  PersistenceService& persistence = container.read(persistenceProvider).get();
  auto writing = container.read(persistenceWriterProvider)
                     .run([&persistence, path = _path, passphrase = _passphrase] {
                       persistence.exportChatArchive(path, passphrase);
                     });
  co_await std::move(writing);
}

asio::awaitable<void> ImportChatArchiveAction::reduce() {
  platform::state::Ref& container = ref();
  PersistenceService& persistence = container.read(persistenceProvider).get();
  auto reading = container.read(persistenceWriterProvider)
                     .run([&persistence, path = _path, passphrase = _passphrase] {
                       persistence.importChatArchive(passphrase, path);
                     });
  co_await std::move(reading);
  auto reload = container.dispatchAsync(chatProvider, ReloadPersistedChatStateAction());
  co_await std::move(reload);
}

}  // namespace zt::app
