#pragma once
// Random (version 4) UUIDs in the canonical 36-character lower-case text form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zt::platform::crypto {

// "xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx", N one of 8, 9, a, b; 122 random bits.
std::string generateUuidV4();

// The same for many ids in a row (the files of a session, their tokens): the generator is
// drawn a block at a time, where a draw for each id cost a session of 10,000 files 20 ms.
// The bytes not handed out are wiped with it.
class UuidSource {
 public:
  UuidSource() = default;
  UuidSource(const UuidSource&) = delete;
  UuidSource& operator=(const UuidSource&) = delete;
  ~UuidSource();

  std::string next();

 private:
  static constexpr std::size_t kPerDraw = 64;
  std::array<std::uint8_t, 16 * kPerDraw> _block{};
  std::size_t _at = 16 * kPerDraw;
};

}  // namespace zt::platform::crypto
