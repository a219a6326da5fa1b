#pragma once
// The folder dialog for the UI program's services.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "platform/qt/dialogs/file_dialog_service.h"

namespace zt::app {

namespace asio = boost::asio;

// The chosen folder, or none when the user cancelled (also when the dialog reports the
// cancellation as an error with the code "CANCELED"); every other failure reaches the caller.
asio::awaitable<std::optional<std::string>> pickDirectoryPath(
    platform::dialogs::FileDialogService& dialogs);

}  // namespace zt::app
