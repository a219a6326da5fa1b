#pragma once
// Where the pickers put what the user chose: the add actions of the send selection
// (SelectedSendingFilesTarget dispatches them on selectedSendingFilesProvider); tests record.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec/bytes.h"
#include "platform/qt/dialogs/file_dialog_service.h"
#include "platform/state/provider.h"

namespace zt::app {

namespace asio = boost::asio;

class SendSelectionTarget {
 public:
  virtual ~SendSelectionTarget() = default;

  // Adds the files not selected yet, converted as a file dialog's choice; a file that cannot be
  // read fails the whole call and adds nothing.
  virtual asio::awaitable<void> addFiles(
      std::vector<platform::dialogs::DialogPickedFile> files) = 0;
  // Adds every file below the folder.
  virtual asio::awaitable<void> addDirectory(std::string path) = 0;
  virtual void addMessage(std::string text) = 0;
  // An in-memory image under this name.
  virtual void addBinary(platform::Bytes bytes, std::string name) = 0;
};

// AddFilesAction with CrossFileConverters.convertXFile, AddDirectoryAction, AddMessageAction
// and AddBinaryAction on the container's send selection.
class SelectedSendingFilesTarget final : public SendSelectionTarget {
 public:
  explicit SelectedSendingFilesTarget(platform::state::Ref& ref) : _ref(ref) {}

  asio::awaitable<void> addFiles(std::vector<platform::dialogs::DialogPickedFile> files) override;
  asio::awaitable<void> addDirectory(std::string path) override;
  void addMessage(std::string text) override;
  void addBinary(platform::Bytes bytes, std::string name) override;

 private:
  platform::state::Ref& _ref;
};

inline const platform::state::Provider<std::shared_ptr<SendSelectionTarget>>
    sendSelectionTargetProvider{
        [](platform::state::Ref& ref) -> std::shared_ptr<SendSelectionTarget> {
          return std::make_shared<SelectedSendingFilesTarget>(ref);
        }};

}  // namespace zt::app
