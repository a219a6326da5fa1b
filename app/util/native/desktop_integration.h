#pragma once
// What ties the program to the user's desktop: the autostart entry, the send-to entry that
// file managers offer, and opening files and folders with the system. The switches never
// throw: they answer false and log; the autostart tests pass a failure to read the entry on.
// The file and process work runs on the blocking pool, never on the caller's loop.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "app/util/native/screen_context.h"
#include "common/model/dto/file_type.h"
#include "platform/async/blocking_pool.h"
#include "platform/os/open_file.h"
#include "platform/prefs/settings_location.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

namespace asio = boost::asio;

struct DesktopIntegrationOptions {
  std::filesystem::path executable;  // the program the entries start
  platform::prefs::EnvLookup env = platform::prefs::processEnvironment;
  platform::os::SystemOpener opener;
  // Where the work runs; none: a pool of its own.
  std::shared_ptr<platform::BlockingPool> pool{};
};

// This process: the running executable and the real environment.
DesktopIntegrationOptions processIntegrationOptions();

class DesktopIntegration {
 public:
  explicit DesktopIntegration(DesktopIntegrationOptions options);
  // With a pool of its own, waits for work already started (an opener is waited for a few
  // seconds at most); a shared pool is joined by its owner.
  ~DesktopIntegration();

  DesktopIntegration(const DesktopIntegration&) = delete;
  DesktopIntegration& operator=(const DesktopIntegration&) = delete;

  asio::awaitable<bool> enableAutoStart(bool startHidden);
  asio::awaitable<bool> disableAutoStart();
  asio::awaitable<bool> isAutoStartEnabled();
  asio::awaitable<bool> isAutoStartHidden();

  asio::awaitable<bool> enableContextMenu();
  asio::awaitable<bool> disableContextMenu();
  asio::awaitable<bool> isContextMenuEnabled();
  // The same as enableContextMenu, on the calling thread (start-up and the store migration).
  bool enableContextMenuBlocking();

  // Opens the file with its default application; when that fails and the screen is still
  // shown, waits for the "Cannot open file" dialog. Throws nothing of its own.
  asio::awaitable<void> openFile(std::shared_ptr<ScreenContext> context, common::FileType type,
                                 std::string path);
  // With a file name: the file manager shows the folder with that file selected (the folder
  // alone when no file manager answers); without: the folder is opened. Logs the outcome;
  // false when nothing could show the folder.
  asio::awaitable<bool> openFolder(std::string path, std::optional<std::string> fileName);

  const std::filesystem::path& autostartEntry() const { return _autostartEntry; }
  const std::filesystem::path& sendToEntry() const { return _sendToEntry; }

 private:
  template <typename F>
  asio::awaitable<std::invoke_result_t<F&>> offload(F work) {
    auto operation = platform::runBlocking(_pool->executor(), std::move(work));
    co_return co_await std::move(operation);
  }

  bool enableAutoStartNow(bool startHidden);
  bool disableAutoStartNow();
  bool disableContextMenuNow();
  platform::os::OpenResult openFolderNow(const std::string& path,
                                         const std::optional<std::string>& fileName);

  DesktopIntegrationOptions _options;
  std::filesystem::path _autostartEntry;
  std::filesystem::path _sendToEntry;
  std::shared_ptr<platform::BlockingPool> _pool;
};

// This process's integration on the container's blocking pool.
std::shared_ptr<DesktopIntegration> makeProcessDesktopIntegration(platform::state::Container& ref);

}  // namespace zt::app
