/*
 * Connects the program to the desktop: the autostart entry, the send-to entry, and opening files
 * and folders. The coroutine methods put a blocking call into a lambda and await it through
 * offload. Methods that write or remove an entry turn exceptions into false, so their callers get
 * a plain yes or no. The entry paths are fixed at construction from the options' environment and
 * shared by the methods that write, remove and query them. The lambdas hold a bare this, so the
 * object must live until an awaited call has finished.
 */
#include "app/util/native/desktop_integration.h"

#include <exception>
#include <utility>

#include "app/util/blocking_pool_provider.h"
#include "app/util/native/await_reply.h"
#include "common/util/logger.h"
#include "platform/os/autostart.h"
#include "platform/os/platform_info.h"
#include "platform/os/private_file.h"
#include "platform/state/container.h"

namespace zt::app {
namespace fs = std::filesystem;
namespace os = platform::os;
namespace {

const common::Logger autoStartLog("Zentrove.AutoStart");
const common::Logger contextMenuLog("Zentrove.ContextMenu");
const common::Logger openFolderLog("Zentrove.OpenFolder");

// Call it only inside a catch block: elsewhere std::current_exception() is null and there is no
// failure to describe.
std::string errorText() {
  return common::describeException(std::current_exception());
}

}  // namespace

DesktopIntegrationOptions processIntegrationOptions() {
  DesktopIntegrationOptions options;
  options.executable = os::executablePath();
  return options;
}

// Members are initialised in their declaration order, not in the order of this list, so _options
// has to be declared before the paths and the pool that read it.
DesktopIntegration::DesktopIntegration(DesktopIntegrationOptions options)
    : _options(std::move(options)),
      _autostartEntry(os::autostartEntryPath(_options.env)),
      _sendToEntry(os::sendToEntryPath(_options.env)),
      _pool(_options.pool ? _options.pool : std::make_shared<platform::BlockingPool>()) {}

// A pool of its own joins here, when its last holder goes; the shared one is joined by its
// owner before the container that holds this goes.
DesktopIntegration::~DesktopIntegration() = default;

// processIntegrationOptions leaves the pool unset; without the container's pool set here, the
// constructor would create one of its own.
std::shared_ptr<DesktopIntegration> makeProcessDesktopIntegration(platform::state::Container& ref) {
  DesktopIntegrationOptions options = processIntegrationOptions();
  options.pool = ref.read(blockingPoolProvider);
  return std::make_shared<DesktopIntegration>(std::move(options));
}

bool DesktopIntegration::enableAutoStartNow(bool startHidden) {
  try {
    os::writeAutostartEntry(_autostartEntry, _options.executable, startHidden);
    return true;
  } catch (...) {
    autoStartLog.warning("Could enable auto start", errorText());
    return false;
  }
}

bool DesktopIntegration::disableAutoStartNow() {
  try {
    // Nothing to delete is what was asked for.
    os::removeIfExists(_autostartEntry);
    return true;
  } catch (...) {
    autoStartLog.warning("Could disable auto start", errorText());
    return false;
  }
}

// The work and the awaitable are named locals, not temporaries inside the co_await expression, for
// the reason given in awaitReply. The other coroutines here keep the same shape.
asio::awaitable<bool> DesktopIntegration::enableAutoStart(bool startHidden) {
  auto work = [this, startHidden] { return enableAutoStartNow(startHidden); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

asio::awaitable<bool> DesktopIntegration::disableAutoStart() {
  auto work = [this] { return disableAutoStartNow(); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

// Unlike the enabling and disabling work, the query has no catch of its own, so an exception is
// not reported as "not enabled" at this point.
asio::awaitable<bool> DesktopIntegration::isAutoStartEnabled() {
  auto work = [this] { return os::entryStarts(_autostartEntry, _options.executable); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

asio::awaitable<bool> DesktopIntegration::isAutoStartHidden() {
  auto work = [this] { return os::entryStartsHidden(_autostartEntry); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

// Success means that the entry exists after the write, not merely that the write returned. An
// exception from either step is logged and gives false.
bool DesktopIntegration::enableContextMenuBlocking() {
  try {
    os::writeSendToEntry(_sendToEntry, _options.executable);
    return fs::exists(_sendToEntry);
  } catch (...) {
    contextMenuLog.severe("Failed to enable context menu: " + errorText());
    return false;
  }
}

// A failure is not logged here, so the false result is the caller's only sign of it. An entry that
// was already gone counts as success.
bool DesktopIntegration::disableContextMenuNow() {
  try {
    os::removeIfExists(_sendToEntry);
    return true;
  } catch (...) {
    return false;
  }
}

asio::awaitable<bool> DesktopIntegration::enableContextMenu() {
  auto work = [this] { return enableContextMenuBlocking(); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

asio::awaitable<bool> DesktopIntegration::disableContextMenu() {
  auto work = [this] { return disableContextMenuNow(); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

asio::awaitable<bool> DesktopIntegration::isContextMenuEnabled() {
  auto work = [this] { return fs::exists(_sendToEntry); };
  auto done = offload(std::move(work));
  co_return co_await std::move(done);
}

asio::awaitable<void> DesktopIntegration::openFile(std::shared_ptr<ScreenContext> context,
                                                   common::FileType /*type*/, std::string path) {
  // Every file type opens the same way here; the package installer is another platform's.
  auto work = [this, path] { return os::openWithDefaultApplication(_options.opener, path); };
  // The work holds its own copy of the path, because the dialog below still needs it if opening
  // fails.
  auto opening = offload(std::move(work));
  const os::OpenResult result = co_await std::move(opening);
  // The screen is tested after the await, since it may have gone while the file was being opened.
  // Without a mounted screen the failure passes silently.
  if (result.success || !context || !context->mounted()) co_return;
  // The dialog's closing callback serves as the reply: a null error and a true that only signals
  // completion. The coroutine stays suspended until then, which keeps the referenced context and
  // path alive.
  auto show = [&context, &path](Reply<bool> reply) {
    context->showCannotOpenFileDialog(path, [reply] { reply(nullptr, true); });
  };
  auto closed = awaitReply<bool>(std::move(show));
  co_await std::move(closed);
}

// With a file name it first tries to show that item in its folder and, if that fails, opens the
// folder alone. The returned result is then the fallback's, while the log line tells of the first
// try.
os::OpenResult DesktopIntegration::openFolderNow(const std::string& path,
                                                 const std::optional<std::string>& fileName) {
  if (fileName) {
    // "/" is already this system's separator: the path is asked for as it is.
    const os::OpenResult shown = os::showItemInFolder(_options.opener, fs::path(path) / *fileName);
    openFolderLog.info("Open folder result: " + std::string(shown.success ? "true" : "false") +
                       ", path: " + path + ", file: " + *fileName);
    if (shown.success) return shown;
    return os::openWithDefaultApplication(_options.opener, path);
  }
  std::string folder = path;
  // The empty test comes first because back() on an empty string is undefined. "/home/a" becomes
  // "/home/a/", a path already ending in "/" stays as it is, and an empty one becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  const os::OpenResult opened = os::openWithDefaultApplication(_options.opener, folder);
  openFolderLog.info("Open folder result: " + opened.message + ", path: " + folder);
  return opened;
}

asio::awaitable<bool> DesktopIntegration::openFolder(std::string path,
                                                     std::optional<std::string> fileName) {
  // Both values move into the lambda, which therefore owns them while the work runs. Only the
  // success flag goes back to the caller; the message is dropped here.
  auto work = [this, path = std::move(path), fileName = std::move(fileName)] {
    return openFolderNow(path, fileName);
  };
  auto opening = offload(std::move(work));
  const os::OpenResult result = co_await std::move(opening);
  co_return result.success;
}

}  // namespace zt::app
