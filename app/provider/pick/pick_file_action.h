#pragma once
// Adding to the send selection by asking the user or the clipboard. Each option runs its
// picker, which dispatches the selection's add actions (SendSelectionTarget); the action
// itself changes no state. The paste shortcut uses the clipboard option. The gallery and the
// installed-apps pickers belong to mobile platforms and are not offered: those options do
// nothing here.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/util/native/screen_context.h"
#include "platform/state/action.h"

namespace zt::app {

namespace asio = boost::asio;

enum class FilePickerOption { files, folder, media, text, app, clipboard };

// "FilePickerOption.clipboard"
std::string toString(FilePickerOption option);

class PickFileAction : public platform::state::GlobalAction {
 public:
  PickFileAction(FilePickerOption option, std::shared_ptr<ScreenContext> context)
      : _option(option), _context(std::move(context)) {}

  FilePickerOption option() const { return _option; }

  asio::awaitable<void> reduce();

 private:
  FilePickerOption _option;
  std::shared_ptr<ScreenContext> _context;
};

// "PickAction(option: FilePickerOption.clipboard)"
std::string toString(const PickFileAction& action);

}  // namespace zt::app
