/*
 * Waits for the folder dialog, then for the walk of the chosen folder; an exception from either
 * wait passes straight to the caller.
 */
#include "app/provider/selection/pick_folder_for_send.h"

#include "app/provider/selection/cross_file_converters.h"
#include "app/util/native/native_providers.h"
#include "app/util/native/pick_directory.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

asio::awaitable<std::vector<CrossFile>> pickFolderForSend(platform::state::Container& ref) {
  // Held in the coroutine frame so that the service outlives the dialog, which only gets a
  // reference to it.
  std::shared_ptr<platform::dialogs::FileDialogService> dialogs =
      ref.read(fileDialogServiceProvider);
  const std::optional<std::string> folder = co_await pickDirectoryPath(*dialogs);
  if (!folder || folder->empty()) co_return std::vector<CrossFile>{};
  auto reading = readDirectoryForSendOffLoop(ref, *folder);
  co_return co_await std::move(reading);
}

}  // namespace zt::app
