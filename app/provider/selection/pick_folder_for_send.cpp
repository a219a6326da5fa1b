#include "app/provider/selection/pick_folder_for_send.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/provider/selection/cross_file_converters.h"
#include "app/util/native/native_providers.h"
#include "app/util/native/pick_directory.h"
#include "platform/state/container.h"

namespace zt::app {

namespace asio = boost::asio;

namespace {

const platform::state::Provider<std::shared_ptr<asio::thread_pool>> folderReaderProvider{
    [](platform::state::Ref&) { return std::make_shared<asio::thread_pool>(1); }};

asio::awaitable<std::vector<CrossFile>> readFolder(std::string folder) {
  co_return readDirectoryForSend(folder);
}

}  // namespace

asio::awaitable<std::vector<CrossFile>> pickFolderForSend(platform::state::Container& ref) {
  std::shared_ptr<platform::dialogs::FileDialogService> dialogs =
      ref.read(fileDialogServiceProvider);
  const std::optional<std::string> folder = co_await pickDirectoryPath(*dialogs);
  if (!folder || folder->empty()) co_return std::vector<CrossFile>{};
  std::shared_ptr<asio::thread_pool> reader = ref.read(folderReaderProvider);
  auto reading = asio::co_spawn(reader->get_executor(), readFolder(*folder), asio::use_awaitable);
  co_return co_await std::move(reading);
}

}  // namespace zt::app
