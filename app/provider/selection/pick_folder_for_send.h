#pragma once
// The conversation screens' folder pick: the user chooses a folder and gets its files.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "app/model/send/cross_file.h"

namespace zt::platform::dialogs {
class FileDialogService;
}

namespace zt::app {

// Every file below the chosen folder, as readDirectoryForSend lists them; empty when the user
// chose none (cancelled, also as a "CANCELED" error, or answered an empty path). A folder
// that cannot be read and other dialog failures reach the caller.
boost::asio::awaitable<std::vector<CrossFile>> pickFolderForSend(
    platform::dialogs::FileDialogService& dialogs);

}  // namespace zt::app
