#pragma once
// Internal to this folder: the completion condition the body reads and writes use.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <limits>

namespace zt::platform::http::detail {

// Asio's own conditions (transfer_all and the rest) hand at most 64 KiB to each read or write
// call; a 1 MiB piece then takes 16 trips through the loop, which halved upload speed.
struct TransferWhole {
  std::size_t operator()(const boost::system::error_code& error, std::size_t) const {
    return error ? 0 : std::numeric_limits<std::size_t>::max();
  }
};

}  // namespace zt::platform::http::detail
