#pragma once
// Keeps PINs and upload tokens out of logs: the values of "pin" and "token" query fields in a
// URL (or in any text holding URLs, such as an error message) become "***".

#include <string>
#include <string_view>

namespace zt::common {

std::string redactSecrets(std::string_view text);

}  // namespace zt::common
