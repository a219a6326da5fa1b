#pragma once
// Random (version 4) UUIDs in the canonical 36-character lower-case text form.

#include <string>

namespace zt::platform::crypto {

// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx", N one of 8, 9, a, b; 122 random bits.
std::string generateUuidV4();

}  // namespace zt::platform::crypto
