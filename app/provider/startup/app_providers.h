#pragma once
// The fixed values start-up hands the state container: the program arguments, whether this is a
// TV and the system's accent colours. The first has a default; reading the others unset throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/state/provider.h"

namespace zt::app {

// The system's accent colour (0xAARRGGBB); the light and dark schemes are generated from it.
struct DynamicColors {
  std::uint32_t accentArgb = 0;
  bool operator==(const DynamicColors&) const = default;
};

inline const platform::state::Provider<std::vector<std::string>> appArgumentsProvider{
    [](platform::state::Ref&) { return std::vector<std::string>{}; }};

inline const platform::state::FixedProvider<bool> tvProvider{"tvProvider not initialized"};

inline const platform::state::FixedProvider<std::optional<DynamicColors>> dynamicColorsProvider{
    "not initialized"};

// The accent colours, or none. This desktop offers no accent-colour service the program can
// read, so there is never a palette: a stored "system" colour scheme falls back at start.
std::optional<DynamicColors> getDynamicColors();

}  // namespace zt::app
