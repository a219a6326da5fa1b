#pragma once
// The assets built into the program (the browser share's page, script and error page), so the
// share works whatever is installed beside the program.

#include <optional>
#include <string_view>

namespace zt::app {

// The bytes of an asset ("assets/web/index.html"); none when it is not built in.
std::optional<std::string_view> embeddedAsset(std::string_view path);

}  // namespace zt::app
