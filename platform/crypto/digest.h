#pragma once
// SHA-256, HMAC-SHA256 and the comparison that authentication tags need.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/codec/bytes.h"

namespace zt::platform::crypto {

constexpr std::size_t kSha256Size = 32;

Bytes sha256(ByteView data);
std::string sha256HexLower(ByteView data);
std::string sha256HexUpper(ByteView data);

// The 32-byte tag; any key length (longer keys are hashed first, as HMAC defines).
Bytes hmacSha256(ByteView key, ByteView data);

// HMAC-SHA256 of data given piece by piece: a large input never has to stand whole (or be
// joined from its parts) to be authenticated.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;

  void update(ByteView data);
  // The tag; nothing may be added after.
  Bytes finish();

 private:
  struct Context;
  std::unique_ptr<Context> _context;
};

// True when both have the same length and the same bytes. The time taken depends only on the
// length, never on where the first difference is, so a tag check leaks nothing to a prober.
bool constantTimeEquals(ByteView a, ByteView b);

}  // namespace zt::platform::crypto
