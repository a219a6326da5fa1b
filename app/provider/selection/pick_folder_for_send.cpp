#include "app/provider/selection/pick_folder_for_send.h"

#include "app/provider/selection/cross_file_converters.h"
#include "app/util/native/pick_directory.h"

namespace zt::app {

boost::asio::awaitable<std::vector<CrossFile>> pickFolderForSend(
    platform::dialogs::FileDialogService& dialogs) {
  const std::optional<std::string> folder = co_await pickDirectoryPath(dialogs);
  if (!folder || folder->empty()) co_return std::vector<CrossFile>{};
  co_return readDirectoryForSend(*folder);
}

}  // namespace zt::app
