/*
 * Hands the store work of an archive export or import to the persistence writer and suspends until
 * it is done. An export ends there. An import then rebuilds the state in memory in a fixed
 * sequence: chat, groups, group files and last the group calls, so that each part is read from the
 * imported data.
 */
#include "app/provider/chat/chat_archive_actions.h"

#include "app/provider/chat/chat_conversation_actions.h"
#include "app/provider/chat/chat_service.h"
#include "app/provider/group/group_file_service.h"
#include "app/provider/group/group_service.h"
#include "app/provider/group_call/group_call_service.h"
#include "app/provider/persistence/persistence_provider.h"

namespace zt::app {

namespace {

// Runs work(persistence) on the settings writer, after the store writes queued before it.
template <typename F>
asio::awaitable<void> onSettingsWriter(platform::state::Ref& container, F work) {
  PersistenceService& persistence = container.read(persistenceProvider).get();
  // The job holds a reference to the service, which must therefore outlive it, while work is moved
  // into the job and does not depend on the caller's copy.
  auto running =
      container.read(persistenceWriterProvider).run([&persistence, work = std::move(work)] {
        work(persistence);
      });
  co_await std::move(running);
}

}  // namespace

asio::awaitable<void> ExportChatArchiveAction::reduce() {
  // Named before the co_await: g++ 12 destroys temporaries inside it twice.
  auto write = [path = _path, passphrase = _passphrase](PersistenceService& p) {
    p.exportChatArchive(path, passphrase);
  };
  auto exporting = onSettingsWriter(ref(), std::move(write));
  co_await std::move(exporting);
}

asio::awaitable<void> ImportChatArchiveAction::reduce() {
  platform::state::Ref& container = ref();
  auto read = [path = _path, passphrase = _passphrase](PersistenceService& p) {
    p.importChatArchive(passphrase, path);
  };
  auto importing = onSettingsWriter(container, std::move(read));
  co_await std::move(importing);
  // Reloading starts only after the import has been awaited; started earlier, it could read the
  // old stores.
  auto reload = container.dispatchAsync(chatProvider, ReloadPersistedChatStateAction());
  co_await std::move(reload);
  container.notifier(groupProvider).reloadFromPersistence();
  container.notifier(groupFileProvider).reloadFromPersistence();
  auto rooms = container.notifier(groupCallProvider).reloadFromPersistence();
  co_await std::move(rooms);
}

}  // namespace zt::app
