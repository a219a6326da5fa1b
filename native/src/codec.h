/*
 * Turns call arguments and results into bytes and back, with nothing in the bytes to say which
 * field is which. WireReader walks a borrowed buffer through one bounds-checked step, and
 * WireWriter appends to a vector of its own. The free functions on top come in decode and encode
 * pairs built from these primitives and from one another, so the order of statements in a pair is
 * the format and both halves must change together. Lengths and list counts travel as signed 32-bit
 * numbers in front of their content. A caller decodes in order and then calls finish.
 */
#pragma once
// The byte codec of the native core's call interface, shared by the library and the UI program:
// positional, little-endian, no tags. Arguments and replies are read with WireReader and written
// with WireWriter; a read that cannot complete throws CodecFault, which the call's edge turns
// into one fault reply.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/model/key_pair.h"
#include "core/model/signaling_records.h"
#include "core/model/webrtc_records.h"
#include "platform/codec/utf8.h"

namespace zt::native {

using core::AnnouncedClientInfo;
using core::ClientInfo;
using core::ExpectingPublicKey;
using core::KeyPair;
using core::PinConfig;
using core::ProposingClientInfo;
using core::RTCFileDto;
using core::RTCFileError;
using core::RTCFileMetadata;
using core::RTCSendFileResponse;
using core::RTCStatus;
using core::SignalingDeviceType;
using core::Uuid;
using core::WsServerMessage;
using core::WsServerSdpMessage;

// The first byte of every message posted to a port of the UI program.
enum class ReplyKind : std::uint8_t { Success = 0, Error = 1, EndOfStream = 2, Fault = 3 };

// Thrown for malformed input and for lengths that the format cannot carry. The dispatcher sends
// the message text on in a fault reply, so it should make sense to someone who sees only that
// text.
class CodecFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads values from the first `length` bytes of a buffer; `finish` requires that exactly
// `dataLength` bytes were used.
class WireReader {
 public:
  // A null buffer or a length of zero or below gives an empty reader, whose first read throws.
  // dataLength is kept as it came: with length 64 and dataLength 20, reads may run up to byte 64,
  // but finish accepts only position 20.
  WireReader(const std::uint8_t* data, std::int32_t length, std::int32_t dataLength)
      : _data(data),
        _length(length > 0 && data ? static_cast<std::size_t>(length) : 0),
        _dataLength(dataLength) {}
  // The reader keeps a pointer into the bytes: never a temporary.
  explicit WireReader(std::vector<std::uint8_t>&&) = delete;
  // Here the readable length and the expected length are both the vector's size. The vector must
  // outlive the reader and must not be resized while it is in use, since its storage is borrowed.
  explicit WireReader(const std::vector<std::uint8_t>& bytes)
      : WireReader(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                   static_cast<std::int32_t>(bytes.size())) {}

  std::size_t position() const { return _position; }

  // Call it after the last value and before acting on what was decoded. It catches arguments that
  // both sides understand differently even when the single reads succeeded: 21 bytes of data with
  // only 20 consumed is a fault.
  void finish() const {
    // The sign is tested first, because a negative length cast to size_t would become a huge
    // number and the message would no longer be about a plain mismatch.
    if (_dataLength < 0 || _position != static_cast<std::size_t>(_dataLength)) {
      throw CodecFault(
          "assertion failed: read position == data length (position: " + std::to_string(_position) +
          ", data length: " + std::to_string(_dataLength) + ")");
    }
  }

  std::uint8_t readU8() { return take(1)[0]; }
  // A byte other than zero counts as true, while the writer produces only 0 and 1.
  bool readFlag() { return readU8() != 0; }
  // The bits are assembled unsigned and then reinterpreted, so FF FF FF FF reads as -1.
  std::int32_t readI32() { return static_cast<std::int32_t>(readLittle<std::uint32_t>()); }
  std::uint16_t readU16() { return readLittle<std::uint16_t>(); }
  std::uint64_t readU64() { return readLittle<std::uint64_t>(); }

  std::vector<std::uint8_t> readBytes() {
    const std::int32_t count = readI32();
    // A count of zero or below uses up just the four count bytes and yields an empty vector.
    if (count <= 0) return {};
    // The bounds check happens here, before the copy is allocated, so a count larger than the rest
    // of the buffer throws without reserving memory for it.
    const std::uint8_t* p = take(static_cast<std::size_t>(count));
    return {p, p + count};
  }

  std::string readText() {
    const std::int32_t count = readI32();
    if (count <= 0) return {};
    const std::uint8_t* p = take(static_cast<std::size_t>(count));
    std::string text(reinterpret_cast<const char*>(p), static_cast<std::size_t>(count));
    // The reported index counts from the start of this text, not from the start of the buffer. The
    // bytes 03 00 00 00 61 62 63 pass the check and give "abc", moving the position by 7.
    if (const auto bad = platform::utf8ErrorPosition(text)) {
      throw CodecFault("invalid utf-8 sequence from index " + std::to_string(*bad));
    }
    return text;
  }

  // A count of zero or below is an empty list; the next value follows at once.
  std::int32_t readCount() {
    const std::int32_t count = readI32();
    return count > 0 ? count : 0;
  }

 private:
  // T must be unsigned. The loop puts byte i at bit 8 * i whatever the machine's own byte order
  // is: for a 16-bit value, 34 12 becomes 0x34 | 0x12 << 8 = 0x1234.
  template <typename T>
  T readLittle() {
    const std::uint8_t* p = take(sizeof(T));
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(p[i]) << (8 * i);
    return value;
  }

  // The single place where the position advances, so the bounds rule lives here alone. It returns
  // a pointer to the n bytes just consumed, which stays valid only as long as the underlying
  // buffer.
  const std::uint8_t* take(std::size_t n) {
    // Comparing with the remaining bytes cannot overflow, as _position + n could, and the
    // subtraction cannot wrap because _position stays at or below _length.
    if (_length - _position < n) {
      // A failed read uses up the rest: with length 10, position 8 and n = 4, the position becomes
      // 10, so a later read fails as well instead of resuming in the middle of a value.
      _position = _length;
      throw CodecFault("failed to fill whole buffer");
    }
    const std::uint8_t* p = _data + _position;
    _position += n;
    return p;
  }

  // Borrowed, not owned; the caller keeps the bytes alive for the reader's lifetime.
  const std::uint8_t* _data;
  std::size_t _length;
  // Consulted only by finish; the reads themselves are bounded by _length.
  std::int32_t _dataLength;
  std::size_t _position = 0;
};

// A growing message; replies start with their kind byte (see startReply).
class WireWriter {
 public:
  // Starts without a kind byte, for bytes that are not a reply, such as arguments.
  WireWriter() = default;
  explicit WireWriter(ReplyKind kind) { writeU8(static_cast<std::uint8_t>(kind)); }

  const std::vector<std::uint8_t>& bytes() const& { return _bytes; }
  // Gives up the buffer without copying it. It can be called only on an expiring writer, hence the
  // std::move at the end of the reply builders.
  std::vector<std::uint8_t> take() && { return std::move(_bytes); }

  void writeU8(std::uint8_t value) { _bytes.push_back(value); }
  void writeFlag(bool value) { writeU8(value ? 1 : 0); }
  void writeI32(std::int32_t value) { writeLittle(static_cast<std::uint32_t>(value)); }
  void writeU16(std::uint16_t value) { writeLittle(value); }
  void writeU64(std::uint64_t value) { writeLittle(value); }

  // Writes the prefix that readCount, readBytes and readText expect. The largest count is
  // 2147483647; a larger one would turn negative in the cast and be read back as empty, so it
  // throws before a byte is added.
  void writeCount(std::size_t count) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw CodecFault("length " + std::to_string(count) + " does not fit the wire");
    }
    writeI32(static_cast<std::int32_t>(count));
  }
  // An empty block is just the prefix, four zero bytes.
  void writeBytes(const void* data, std::size_t size) {
    writeCount(size);
    const auto* p = static_cast<const std::uint8_t*>(data);
    _bytes.insert(_bytes.end(), p, p + size);
  }
  void writeBytes(const std::vector<std::uint8_t>& bytes) {
    writeBytes(bytes.data(), bytes.size());
  }
  // The text goes out unchecked, whereas readText rejects invalid UTF-8, so the caller must supply
  // valid UTF-8.
  void writeText(std::string_view text) { writeBytes(text.data(), text.size()); }

 private:
  // The mirror of readLittle, lowest byte first: the 16-bit value 0x1234 is appended as 34 12.
  template <typename T>
  void writeLittle(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i)
      _bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  std::vector<std::uint8_t> _bytes;
};

using ArgumentReader = WireReader;
using ReplyWriter = WireWriter;

// --- values -------------------------------------------------------------------------------

inline std::string decodeText(WireReader& r) {
  return r.readText();
}
inline std::vector<std::uint8_t> decodeBytes(WireReader& r) {
  return r.readBytes();
}
inline void encodeText(std::string_view text, WireWriter& w) {
  w.writeText(text);
}

// One presence byte, followed by the value only if that byte is not zero. An absent value thus
// takes a single byte, and the next field follows directly.
template <typename T, typename Decode>
std::optional<T> decodeOptional(WireReader& r, Decode decode) {
  if (!r.readFlag()) return std::nullopt;
  return decode(r);
}
template <typename T, typename Encode>
void encodeOptional(const std::optional<T>& value, WireWriter& w, Encode encode) {
  w.writeFlag(value.has_value());
  if (value) encode(*value, w);
}

template <typename T, typename Decode>
std::vector<T> decodeList(WireReader& r, Decode decode) {
  const std::int32_t count = r.readCount();
  std::vector<T> items;
  // The vector grows item by item instead of reserving count places up front, so a large count
  // with little data behind it ends in a read fault and not in one large allocation.
  for (std::int32_t i = 0; i < count; ++i) items.push_back(decode(r));
  return items;
}
template <typename T, typename Encode>
void encodeList(const std::vector<T>& items, WireWriter& w, Encode encode) {
  w.writeCount(items.size());
  for (const T& item : items) encode(item, w);
}

inline std::optional<std::string> decodeOptionalText(WireReader& r) {
  return decodeOptional<std::string>(r, decodeText);
}
inline void encodeOptionalText(const std::optional<std::string>& v, WireWriter& w) {
  encodeOptional(v, w, [](const std::string& t, WireWriter& out) { out.writeText(t); });
}

inline std::vector<std::string> decodeTextList(WireReader& r) {
  return decodeList<std::string>(r, decodeText);
}
inline void encodeTextList(const std::vector<std::string>& items, WireWriter& w) {
  encodeList(items, w, [](const std::string& t, WireWriter& out) { out.writeText(t); });
}

// A byte vector of exactly 16 bytes.
inline Uuid decodeUuid(WireReader& r) {
  const std::vector<std::uint8_t> bytes = r.readBytes();
  // The copy below reads 16 bytes, so another size must stop here. On the wire the id takes 20
  // bytes: the count 16 and then the id itself.
  if (bytes.size() != 16) throw CodecFault("fail to decode uuid");
  Uuid id;
  std::memcpy(id.data(), bytes.data(), 16);
  return id;
}
inline void encodeUuid(const Uuid& id, WireWriter& w) {
  w.writeBytes(id.data(), id.size());
}

inline SignalingDeviceType decodeDeviceType(WireReader& r) {
  const std::int32_t index = r.readI32();
  // The unsigned cast covers negative numbers with the same test: -1 becomes 4294967295 and is
  // rejected. The bound must follow the enum if an enumerator is added.
  if (static_cast<std::uint32_t>(index) > 4) {
    throw CodecFault("internal error: entered unreachable code: Invalid variant for DeviceType: " +
                     std::to_string(index));
  }
  return static_cast<SignalingDeviceType>(index);
}
// The enumerator's numeric value is the format, so renumbering the enum changes the wire.
inline void encodeDeviceType(SignalingDeviceType t, WireWriter& w) {
  w.writeI32(static_cast<std::int32_t>(t));
}
inline std::optional<SignalingDeviceType> decodeOptionalDeviceType(WireReader& r) {
  return decodeOptional<SignalingDeviceType>(r, decodeDeviceType);
}
inline void encodeOptionalDeviceType(const std::optional<SignalingDeviceType>& t, WireWriter& w) {
  encodeOptional(t, w, encodeDeviceType);
}

// A signed 64-bit decimal: an optional sign, then digits only.
inline std::int64_t parseSinkPort(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Reached for an empty text and also for a lone sign, which has been removed by now.
  if (digits.empty()) throw CodecFault("cannot parse integer from empty string");
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw CodecFault("invalid digit found in string");
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so that magnitude * 10 + d cannot wrap. With magnitude
    // 1844674407370955161 the digit 5 still fits, as (max - 5) / 10 is that same number, while for
    // the digit 6 the limit is one lower and it throws.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      throw CodecFault("number too large to fit in target type");
    }
    magnitude = magnitude * 10 + d;
  }
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    // The negative range reaches one further than the positive one, down to -9223372036854775808.
    // That magnitude does not fit a positive int64, so it is returned as the minimum directly
    // instead of being negated.
    if (magnitude > kMaxPositive + 1) throw CodecFault("number too small to fit in target type");
    return magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) throw CodecFault("number too large to fit in target type");
  return static_cast<std::int64_t>(magnitude);
}
// A sink port travels as decimal text, unlike handle numbers, which are eight raw bytes.
inline std::int64_t decodeSinkPort(WireReader& r) {
  return parseSinkPort(r.readText());
}
inline void encodeSinkPort(std::int64_t port, WireWriter& w) {
  w.writeText(std::to_string(port));
}

// Handle arguments, handle results and callbacks carry 8-byte numbers.
inline std::uint64_t decodeHandleNumber(WireReader& r) {
  return r.readU64();
}
inline void encodeHandleNumber(std::uint64_t number, WireWriter& w) {
  w.writeU64(number);
}
// What a call returns for a new handle: twelve bytes on the wire, the number first and then the
// size.
struct HandleResult {
  std::uint64_t number = 0;
  std::int32_t size = 0;  // bytes of the native object the handle keeps alive
  bool operator==(const HandleResult&) const = default;
};
inline HandleResult decodeHandleResult(WireReader& r) {
  HandleResult h;
  h.number = r.readU64();
  h.size = r.readI32();
  return h;
}
inline void encodeHandleResult(const HandleResult& h, WireWriter& w) {
  w.writeU64(h.number);
  w.writeI32(h.size);
}

// --- records ------------------------------------------------------------------------------

inline ClientInfo decodeClientInfo(WireReader& r) {
  ClientInfo c;
  c.id = decodeUuid(r);
  c.alias = r.readText();
  c.version = r.readText();
  c.deviceModel = decodeOptionalText(r);
  c.deviceType = decodeOptionalDeviceType(r);
  c.token = r.readText();
  return c;
}
inline void encodeClientInfo(const ClientInfo& c, WireWriter& w) {
  encodeUuid(c.id, w);
  w.writeText(c.alias);
  w.writeText(c.version);
  encodeOptionalText(c.deviceModel, w);
  encodeOptionalDeviceType(c.deviceType, w);
  w.writeText(c.token);
}
inline std::vector<ClientInfo> decodeClientInfoList(WireReader& r) {
  return decodeList<ClientInfo>(r, decodeClientInfo);
}
inline void encodeClientInfoList(const std::vector<ClientInfo>& items, WireWriter& w) {
  encodeList(items, w, encodeClientInfo);
}

// Has neither id nor token, so it cannot be read with decodeClientInfo although the four fields in
// the middle agree.
inline ProposingClientInfo decodeProposingClientInfo(WireReader& r) {
  ProposingClientInfo c;
  c.alias = r.readText();
  c.version = r.readText();
  c.deviceModel = decodeOptionalText(r);
  c.deviceType = decodeOptionalDeviceType(r);
  return c;
}
inline void encodeProposingClientInfo(const ProposingClientInfo& c, WireWriter& w) {
  w.writeText(c.alias);
  w.writeText(c.version);
  encodeOptionalText(c.deviceModel, w);
  encodeOptionalDeviceType(c.deviceType, w);
}

// The same fields as the proposing form with the token at the end; there is no id in front as in
// ClientInfo.
inline AnnouncedClientInfo decodeAnnouncedClientInfo(WireReader& r) {
  AnnouncedClientInfo c;
  c.alias = r.readText();
  c.version = r.readText();
  c.deviceModel = decodeOptionalText(r);
  c.deviceType = decodeOptionalDeviceType(r);
  c.token = r.readText();
  return c;
}
inline void encodeAnnouncedClientInfo(const AnnouncedClientInfo& c, WireWriter& w) {
  w.writeText(c.alias);
  w.writeText(c.version);
  encodeOptionalText(c.deviceModel, w);
  encodeOptionalDeviceType(c.deviceType, w);
  w.writeText(c.token);
}

inline WsServerSdpMessage decodeWsServerSdpMessage(WireReader& r) {
  WsServerSdpMessage m;
  m.peer = decodeClientInfo(r);
  m.sessionId = r.readText();
  m.sdp = r.readText();
  return m;
}
inline void encodeWsServerSdpMessage(const WsServerSdpMessage& m, WireWriter& w) {
  encodeClientInfo(m.peer, w);
  w.writeText(m.sessionId);
  w.writeText(m.sdp);
}

inline WsServerMessage decodeWsServerMessage(WireReader& r) {
  // The index is the position of the alternative in the WsServerMessage variant, because the
  // encoder writes message.index(). The cases must stay in the order of the variant's
  // alternatives.
  const std::int32_t index = r.readI32();
  switch (index) {
    case 0: {
      core::WsServerHello hello;
      hello.client = decodeClientInfo(r);
      hello.peers = decodeClientInfoList(r);
      return hello;
    }
    case 1:
      return core::WsServerJoin{decodeClientInfo(r)};
    case 2:
      return core::WsServerUpdate{decodeClientInfo(r)};
    case 3:
      return core::WsServerLeft{decodeUuid(r)};
    case 4:
      return core::WsServerOffer{decodeWsServerSdpMessage(r)};
    case 5:
      return core::WsServerAnswer{decodeWsServerSdpMessage(r)};
    case 6:
      return core::WsServerError{r.readU16()};
    default:
      throw CodecFault("Invalid variant for WsServerMessage: " + std::to_string(index));
  }
}
inline void encodeWsServerMessage(const WsServerMessage& message, WireWriter& w) {
  w.writeI32(static_cast<std::int32_t>(message.index()));
  std::visit(
      [&w](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, core::WsServerHello>) {
          encodeClientInfo(m.client, w);
          encodeClientInfoList(m.peers, w);
        } else if constexpr (std::is_same_v<M, core::WsServerJoin> ||
                             std::is_same_v<M, core::WsServerUpdate>) {
          encodeClientInfo(m.peer, w);
        } else if constexpr (std::is_same_v<M, core::WsServerLeft>) {
          encodeUuid(m.peerId, w);
        } else if constexpr (std::is_same_v<M, core::WsServerOffer> ||
                             std::is_same_v<M, core::WsServerAnswer>) {
          encodeWsServerSdpMessage(m.message, w);
        } else {
          // Takes what the branches above leave over, which is the error message with its 16-bit
          // code. A new alternative lacking a matching code member would fail to compile here.
          w.writeU16(m.code);
        }
      },
      message);
}

// Both times are passed on as text and are not parsed here; either may be absent on its own.
inline RTCFileMetadata decodeFileMetadata(WireReader& r) {
  RTCFileMetadata m;
  m.modified = decodeOptionalText(r);
  m.accessed = decodeOptionalText(r);
  return m;
}
inline void encodeFileMetadata(const RTCFileMetadata& m, WireWriter& w) {
  encodeOptionalText(m.modified, w);
  encodeOptionalText(m.accessed, w);
}
inline void encodeOptionalFileMetadata(const std::optional<RTCFileMetadata>& m, WireWriter& w) {
  encodeOptional(m, w, encodeFileMetadata);
}

inline RTCFileDto decodeFileDto(WireReader& r) {
  RTCFileDto f;
  f.id = r.readText();
  f.fileName = r.readText();
  f.size = r.readU64();
  f.fileType = r.readText();
  f.sha256 = decodeOptionalText(r);
  f.preview = decodeOptionalText(r);
  f.metadata = decodeOptional<RTCFileMetadata>(r, decodeFileMetadata);
  return f;
}
inline void encodeFileDto(const RTCFileDto& f, WireWriter& w) {
  w.writeText(f.id);
  w.writeText(f.fileName);
  w.writeU64(f.size);
  w.writeText(f.fileType);
  encodeOptionalText(f.sha256, w);
  encodeOptionalText(f.preview, w);
  encodeOptionalFileMetadata(f.metadata, w);
}
inline std::vector<RTCFileDto> decodeFileDtoList(WireReader& r) {
  return decodeList<RTCFileDto>(r, decodeFileDto);
}
inline void encodeFileDtoList(const std::vector<RTCFileDto>& items, WireWriter& w) {
  encodeList(items, w, encodeFileDto);
}

// Reads the presence byte itself.
inline std::optional<ExpectingPublicKey> decodeExpectingPublicKey(WireReader& r) {
  return decodeOptional<ExpectingPublicKey>(r, [](WireReader& in) {
    ExpectingPublicKey k;
    k.publicKey = in.readText();
    k.keyType = in.readText();
    return k;
  });
}
inline void encodeExpectingPublicKey(const std::optional<ExpectingPublicKey>& k, WireWriter& w) {
  encodeOptional(k, w, [](const ExpectingPublicKey& v, WireWriter& out) {
    out.writeText(v.publicKey);
    out.writeText(v.keyType);
  });
}

// Reads the presence byte itself.
inline std::optional<PinConfig> decodePinConfig(WireReader& r) {
  return decodeOptional<PinConfig>(r, [](WireReader& in) {
    PinConfig p;
    p.pin = in.readText();
    // One byte on the wire, so 0 to 255 tries can be expressed.
    p.maxTries = in.readU8();
    return p;
  });
}
inline void encodePinConfig(const std::optional<PinConfig>& p, WireWriter& w) {
  encodeOptional(p, w, [](const PinConfig& v, WireWriter& out) {
    out.writeText(v.pin);
    out.writeU8(v.maxTries);
  });
}

// The flag and the error text are independent on the wire; nothing here requires an error when
// success is false.
inline RTCSendFileResponse decodeSendFileResponse(WireReader& r) {
  RTCSendFileResponse s;
  s.id = r.readText();
  s.success = r.readFlag();
  s.error = decodeOptionalText(r);
  return s;
}
inline void encodeSendFileResponse(const RTCSendFileResponse& s, WireWriter& w) {
  w.writeText(s.id);
  w.writeFlag(s.success);
  encodeOptionalText(s.error, w);
}

inline RTCStatus decodeRtcStatus(WireReader& r) {
  const std::int32_t index = r.readI32();
  // As with the device type, the unsigned comparison rejects negative numbers too; the accepted
  // values are 0 to 7.
  if (static_cast<std::uint32_t>(index) > 7) {
    throw CodecFault("Invalid variant for RTCStatus: " + std::to_string(index));
  }
  RTCStatus s;
  s.kind = static_cast<RTCStatus::Kind>(index);
  // Only the Error kind has a text behind its number. The encoder has the same condition, and if
  // the two differed, the fields that follow would be read from the wrong position.
  if (s.kind == RTCStatus::Kind::Error) s.error = r.readText();
  return s;
}
inline void encodeRtcStatus(const RTCStatus& s, WireWriter& w) {
  w.writeI32(static_cast<std::int32_t>(s.kind));
  if (s.kind == RTCStatus::Kind::Error) w.writeText(s.error);
}

// Two texts with the private key first. Swapping them in one half of the pair would still decode
// without a fault, as nothing on the wire tells them apart.
inline KeyPair decodeKeyPair(WireReader& r) {
  KeyPair k;
  k.privateKey = r.readText();
  k.publicKey = r.readText();
  return k;
}
inline void encodeKeyPair(const KeyPair& k, WireWriter& w) {
  w.writeText(k.privateKey);
  w.writeText(k.publicKey);
}

inline RTCFileError decodeFileError(WireReader& r) {
  RTCFileError e;
  e.fileId = r.readText();
  e.message = r.readText();
  return e;
}
inline void encodeFileError(const RTCFileError& e, WireWriter& w) {
  w.writeText(e.fileId);
  w.writeText(e.message);
}

// --- replies ------------------------------------------------------------------------------

inline std::vector<std::uint8_t> successReply() {
  return std::move(WireWriter(ReplyKind::Success)).take();
}
inline std::vector<std::uint8_t> endOfStreamReply() {
  return std::move(WireWriter(ReplyKind::EndOfStream)).take();
}
// The kind byte, then a counted text: Fault with "ab" gives 03 02 00 00 00 61 62.
inline std::vector<std::uint8_t> textReply(ReplyKind kind, std::string_view text) {
  WireWriter w(kind);
  w.writeText(text);
  return std::move(w).take();
}

}  // namespace zt::native
