#pragma once
// The conversation screens' folder pick: the user chooses a folder and gets its files.

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "app/model/send/cross_file.h"

namespace zt::platform::state {
class Container;
}

namespace zt::app {

// Every file below the folder chosen in the container's folder dialog, as readDirectoryForSend
// lists them, read on a worker thread (a large folder would hold the core loop up); empty when
// the user chose none (cancelled, also as a "CANCELED" error, or answered an empty path). A
// folder that cannot be read and other dialog failures reach the caller.
boost::asio::awaitable<std::vector<CrossFile>> pickFolderForSend(platform::state::Container& ref);

}  // namespace zt::app
