/*
 * Turns each call into an action dispatched on selectedSendingFilesProvider. Files and folders go
 * through dispatchAsync and are awaited, so their errors reach the caller; messages and binaries
 * are dispatched without waiting. The target keeps a reference to the Ref, which must outlive it
 * and any call still running.
 */
#include "app/provider/pick/send_selection_target.h"

#include <utility>

#include "app/provider/selection/cross_file_converters.h"
#include "app/provider/selection/selected_sending_files_notifier.h"
#include "platform/state/container.h"

namespace zt::app {

asio::awaitable<void> SelectedSendingFilesTarget::addFiles(
    std::vector<platform::dialogs::DialogPickedFile> files) {
  std::vector<PickedFile> items;
  items.reserve(files.size());
  for (platform::dialogs::DialogPickedFile& file : files) {
    // The dialog's size is left out, since convertXFile reads the size from disk. The strings are
    // moved because files belongs to this call.
    items.push_back(PickedFile{std::move(file.path), std::move(file.name), file.lastModified});
  }
  AddFilesAction<PickedFile> action(std::move(items), &CrossFileConverters::convertXFile);
  // Named, not built inside the co_await expression (g++ 12 destroys such temporaries twice).
  auto adding = _ref.dispatchAsync(selectedSendingFilesProvider, std::move(action));
  co_await std::move(adding);
}

asio::awaitable<void> SelectedSendingFilesTarget::addDirectory(std::string path) {
  AddDirectoryAction action(std::move(path));
  auto adding = _ref.dispatchAsync(selectedSendingFilesProvider, std::move(action));
  co_await std::move(adding);
}

void SelectedSendingFilesTarget::addMessage(std::string text) {
  _ref.dispatch(selectedSendingFilesProvider, AddMessageAction(std::move(text)));
}

void SelectedSendingFilesTarget::addBinary(platform::Bytes bytes, std::string name) {
  _ref.dispatch(selectedSendingFilesProvider, AddBinaryAction(std::move(bytes), std::move(name)));
}

}  // namespace zt::app
