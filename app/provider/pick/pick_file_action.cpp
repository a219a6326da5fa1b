/*
 * Runs one picker per action and hands what it yields to the send selection. Dialogs and clipboard
 * reads answer through a callback; awaitReply turns each one into something a coroutine can await,
 * and the result then goes to the target read from sendSelectionTargetProvider. The file and
 * folder pickers catch their own failures, show the permission dialog and return to the root
 * screen, while the text and clipboard pickers let errors pass to whoever awaits reduce. The
 * clipboard is tried as text, then image, then file paths, and the first kind found ends the pick.
 */
#include "app/provider/pick/pick_file_action.h"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/provider/locale/locale_settings.h"
#include "app/provider/pick/clipboard_image.h"
#include "app/provider/pick/send_selection_target.h"
#include "app/util/blocking_pool_provider.h"
#include "app/util/native/await_reply.h"
#include "app/util/native/native_providers.h"
#include "app/util/native/pick_directory.h"
#include "common/util/logger.h"
#include "platform/async/sleep.h"
#include "platform/state/container.h"

namespace zt::app {
namespace fs = std::filesystem;
namespace {

using platform::Bytes;
using platform::clipboard::ClipboardService;
using platform::dialogs::DialogPickedFile;
using platform::dialogs::FileDialogService;
using platform::dialogs::PlatformError;
using platform::state::Container;

const common::Logger log("Zentrove.FilePicker");

// Lets the loading dialog appear before the folder dialog takes over the screen.
constexpr auto kLoadingDialogDelay = std::chrono::milliseconds(200);

// Rethrowing is the way to look inside an exception_ptr. Only a PlatformError carrying the cancel
// code counts; another code or exception type is a real failure. The pointer must not be null, so
// callers check that first.
bool isCancel(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError& e) {
    return e.code() == platform::dialogs::kCanceledCode;
  } catch (...) {
    return false;
  }
}

std::string errorText(const std::exception_ptr& error) {
  return common::describeException(error);
}

// Suspends until the dialog reports that it was closed. The bool exists only to give the reply a
// value, and true is the one value sent.
asio::awaitable<void> waitForNoPermissionDialog(ScreenContext& context) {
  auto show = [&context](Reply<bool> reply) {
    context.showNoPermissionDialog([reply] { reply(nullptr, true); });
  };
  auto closed = awaitReply<bool>(std::move(show));
  co_await std::move(closed);
}

// One try covers both the dialog and the adding, so a file that cannot be read is reported the
// same way as a dialog that fails.
asio::awaitable<void> pickFiles(Container& ref, ScreenContext& context) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<FileDialogService> dialogs = ref.read(fileDialogServiceProvider);
    auto ask = [&dialogs](Reply<std::vector<DialogPickedFile>> reply) {
      dialogs->pickFiles(std::move(reply));
    };
    auto answer = awaitReply<std::vector<DialogPickedFile>>(std::move(ask));
    std::vector<DialogPickedFile> files = co_await std::move(answer);
    // An empty answer counts as nothing chosen: the target is not touched, and the screen still
    // returns to the root.
    if (!files.empty()) {
      std::shared_ptr<SendSelectionTarget> target = ref.read(sendSelectionTargetProvider);
      auto adding = target->addFiles(std::move(files));
      co_await std::move(adding);
    }
  } catch (...) {
    // A catch block may not contain co_await, so the error is kept here and the dialog is awaited
    // after the block has ended.
    failure = std::current_exception();
  }
  if (failure && isCancel(failure)) {
    log.info("User canceled file picker");
  } else if (failure) {
    co_await waitForNoPermissionDialog(context);
    log.warning("Failed to pick files", errorText(failure));
  }
  // Reached after a pick, a cancellation and a handled failure alike.
  context.popToRoot();
}

asio::awaitable<void> pickFolder(Container& ref, ScreenContext& context) {
  // Checked before the loading dialog, which needs a screen that is still there. Leaving here
  // skips popToRoot as well.
  if (!context.mounted()) co_return;
  context.showLoadingDialog();
  co_await platform::sleepFor(kLoadingDialogDelay);
  std::exception_ptr failure;
  try {
    std::shared_ptr<FileDialogService> dialogs = ref.read(fileDialogServiceProvider);
    // A cancellation, also one reported as an error, comes back as no folder.
    std::optional<std::string> folder = co_await pickDirectoryPath(*dialogs);
    // Without a folder nothing is added and no failure is set, so a cancelled pick goes straight
    // to popToRoot.
    if (folder) {
      std::shared_ptr<SendSelectionTarget> target = ref.read(sendSelectionTargetProvider);
      auto adding = target->addDirectory(std::move(*folder));
      co_await std::move(adding);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log.warning("Failed to pick directory", errorText(failure));
    co_await waitForNoPermissionDialog(context);
  }
  context.popToRoot();
}

// There is no popToRoot here and no catch: the dialog's answer ends the pick.
asio::awaitable<void> pickText(Container& ref, ScreenContext& context) {
  auto ask = [&context](Reply<std::optional<std::string>> reply) {
    context.showMessageInputDialog(
        [reply](std::optional<std::string> text) { reply(nullptr, std::move(text)); });
  };
  auto answer = awaitReply<std::optional<std::string>>(std::move(ask));
  std::optional<std::string> text = co_await std::move(answer);
  // Only a missing value adds nothing. An empty string is still a value and is passed on as a
  // message.
  if (text) ref.read(sendSelectionTargetProvider)->addMessage(std::move(*text));
}

// A copied path as a file dialog would report it; a path that is no readable file fails the
// pick, as reading it for the selection would.
DialogPickedFile pickedFileOf(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted and described by its target's size
  // and time, under the link's own name.
  if (::stat(path.c_str(), &info) != 0) {
    throw fs::filesystem_error("Cannot read the file", path,
                               std::error_code(errno, std::system_category()));
  }
  if (!S_ISREG(info.st_mode)) {
    throw fs::filesystem_error("Not a file", path, std::make_error_code(std::errc::is_a_directory));
  }
  DialogPickedFile file;
  file.path = path;
  file.name = fs::path(path).filename().string();
  file.size = static_cast<std::int64_t>(info.st_size);
  // Whole seconds and nanoseconds are joined first and then cut to microseconds: 10 s and 1,999 ns
  // give 10.000001 s.
  file.lastModified = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
      std::chrono::nanoseconds(info.st_mtim.tv_nsec));
  return file;
}

asio::awaitable<std::optional<Bytes>> convertOffLoop(Container& ref,
                                                     std::shared_ptr<ClipboardService> clipboard,
                                                     Bytes bmp) {
  // Picture conversion runs on the blocking pool, off the core loop.
  std::shared_ptr<platform::BlockingPool> pool = ref.read(blockingPoolProvider);
  // The closure owns the service pointer and the bytes, so the worker thread does not depend on
  // variables of the calling coroutine.
  auto convert = [service = std::move(clipboard), bytes = std::move(bmp)] {
    return service->convertBmpToPng(bytes);
  };
  auto converting = platform::runBlocking(pool->executor(), std::move(convert));
  co_return co_await std::move(converting);
}

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local struct, whereas localtime would return a buffer shared by the
  // whole process.
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

asio::awaitable<void> pickClipboard(Container& ref, ScreenContext& context) {
  std::shared_ptr<ClipboardService> clipboard = ref.read(clipboardServiceProvider);
  std::shared_ptr<SendSelectionTarget> target = ref.read(sendSelectionTargetProvider);

  // Capturing by reference works because the pointer lives in this coroutine's frame, which stays
  // alive while the answer is awaited.
  auto askText = [&clipboard](Reply<std::optional<std::string>> reply) {
    clipboard->readText(std::move(reply));
  };
  auto textAnswer = awaitReply<std::optional<std::string>>(std::move(askText));
  std::optional<std::string> text = co_await std::move(textAnswer);
  // Text wins even when the clipboard also offers a picture or files; those are then not asked
  // for.
  if (text) {
    target->addMessage(std::move(*text));
    co_return;
  }

  auto askImage = [&clipboard](Reply<std::optional<Bytes>> reply) {
    clipboard->readImage(std::move(reply));
  };
  auto imageAnswer = awaitReply<std::optional<Bytes>>(std::move(askImage));
  std::optional<Bytes> image = co_await std::move(imageAnswer);

  if (!image) {
    auto askFiles = [&clipboard](Reply<std::vector<std::string>> reply) {
      clipboard->readFilePaths(std::move(reply));
    };
    auto filesAnswer = awaitReply<std::vector<std::string>>(std::move(askFiles));
    std::vector<std::string> paths = co_await std::move(filesAnswer);
    if (paths.empty()) {
      // The screen may have been closed during the three reads above, so it is checked again just
      // before use.
      if (context.mounted()) context.showSnackBar(std::string(t().general.noItemInClipboard()));
      co_return;
    }
    std::vector<DialogPickedFile> files;
    files.reserve(paths.size());
    // Every path is checked before addFiles is called, so one bad path among five throws and none
    // of the five is added.
    for (const std::string& path : paths) files.push_back(pickedFileOf(path));
    auto adding = target->addFiles(std::move(files));
    co_await std::move(adding);
    co_return;
  }

  std::string type = determineImageType(*image);
  // Only BMP data is converted; JPEG, PNG and GIF keep their bytes, and unrecognised data goes in
  // under the type png.
  if (type == "bmp") {
    // A picture that does not convert is added as it came.
    auto converting = convertOffLoop(ref, clipboard, *image);
    // The conversion worked on a copy, so without a result image still holds the BMP bytes and
    // type stays bmp, which keeps the name's extension in step with the content.
    if (std::optional<Bytes> png = co_await std::move(converting)) {
      image = std::move(png);
      type = "png";
    }
  }
  target->addBinary(std::move(*image), clipboardImageName(localNow(), type));
}

}  // namespace

std::string toString(FilePickerOption option) {
  switch (option) {
    case FilePickerOption::files:
      return "FilePickerOption.files";
    case FilePickerOption::folder:
      return "FilePickerOption.folder";
    case FilePickerOption::media:
      return "FilePickerOption.media";
    case FilePickerOption::text:
      return "FilePickerOption.text";
    case FilePickerOption::app:
      return "FilePickerOption.app";
    case FilePickerOption::clipboard:
      return "FilePickerOption.clipboard";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "FilePickerOption.unknown";
}

std::string toString(const PickFileAction& action) {
  return "PickAction(option: " + toString(action.option()) + ")";
}

asio::awaitable<void> PickFileAction::reduce() {
  Container& container = ref();
  // The screen outlives the pick even when it is closed meanwhile.
  std::shared_ptr<ScreenContext> context = _context;
  // Each picker is awaited, so reduce finishes only when the choice has been made and added, and
  // an uncaught error leaves through it.
  switch (_option) {
    case FilePickerOption::files:
      co_await pickFiles(container, *context);
      break;
    case FilePickerOption::folder:
      co_await pickFolder(container, *context);
      break;
    case FilePickerOption::text:
      co_await pickText(container, *context);
      break;
    case FilePickerOption::clipboard:
      co_await pickClipboard(container, *context);
      break;
    case FilePickerOption::media:
    case FilePickerOption::app:
      // The device gallery and installed apps are listed on mobile platforms only.
      break;
  }
}

}  // namespace zt::app
