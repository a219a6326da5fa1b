/*
 * Converts data channel messages to and from JSON text. Reading takes two steps: Parser turns the
 * whole text into a tree of Values, then a reader checks that tree against the wanted record and
 * copies the fields out; a fault in either step throws DataChannelJsonError. The tree keeps text
 * positions so that faults found in the second step can still name a line and column. Records told
 * apart by a "status" go through readTag first, which picks the variant, and then through
 * variantField or noFields. Writing builds no tree: small helpers append straight to a string, in
 * a fixed field order.
 */
#include "core/src/webrtc/data_channel_json.h"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/src/webrtc/json_text.h"
#include "platform/codec/utf8.h"

namespace zt::core {
namespace {

// 127 levels of arrays and objects; the 128th fails.
constexpr int kMaxDepth = 127;

// Counts consumed bytes, not characters: the column is 0 at the start of a line and a two-byte
// UTF-8 letter adds 2. After a character is consumed, the position names that character.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

std::string at(const std::string& message, Position p) {
  return message + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

[[noreturn]] void fail(const std::string& message) {
  throw DataChannelJsonError(message);
}
[[noreturn]] void failAt(const std::string& message, Position p) {
  fail(at(message, p));
}

// Declared ahead because Members and Value refer to each other.
struct Value;
using Members = std::vector<std::pair<std::string, Value>>;

// A parsed JSON value that keeps every member in order (duplicates too) and where it ended.
struct Value {
  // Says which of the fields below holds the value; the others stay at their defaults. Whole
  // numbers are split by their sign so that the full range of both 64-bit types fits.
  enum class Kind { Null, Bool, Negative, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsignedValue = 0;
  double floating = 0;
  std::string text;
  std::vector<Value> items;
  // Set only for objects and null for every other kind, so check `kind` before following it.
  // Copies of a Value share this one vector.
  std::shared_ptr<Members> members;
  // Runs parallel to `members`: keyEnds[m] belongs to (*members)[m]. Used to place a "duplicate
  // field" fault right after the repeated key.
  std::vector<Position> keyEnds;  // per member: after its key
  Position end;                   // after the value
};

// A recursive descent parser for one text. It only views the input, but the Values it returns own
// their strings, so they may outlive that text. Each parse method starts on the first character of
// its item and leaves the position just after the last one.
class Parser {
 public:
  explicit Parser(std::string_view input) : _in(input) {}

  Value parseDocument() {
    skipWhitespace();
    // Empty or blank text ends here; parseValue looks at the next character without checking that
    // there is one.
    if (atEnd()) failAt("EOF while parsing a value", _pos);
    Value v = parseValue(0);
    skipWhitespace();
    if (!atEnd()) {
      // Consumes the offending character first so that the reported column is its own: for "1 x"
      // that is column 3. The other faults about an unexpected character do the same.
      advance();
      failAt("trailing characters", _pos);
    }
    return v;
  }

 private:
  bool atEnd() const { return _i >= _in.size(); }
  // Needs a character left; callers test atEnd first. The same holds for advance.
  char peek() const { return _in[_i]; }
  char advance() {
    // The only place where the index and the line and column move, which keeps them in step.
    const char c = _in[_i++];
    if (c == '\n') {
      ++_pos.line;
      _pos.column = 0;
    } else {
      ++_pos.column;
    }
    return c;
  }
  void skipWhitespace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }

  // `depth` is the number of arrays and objects already open around this value. At least one
  // character must be left.
  Value parseValue(int depth) {
    const char c = peek();
    Value v;
    if (c == '{' || c == '[') {
      // Tested before recursing, so deeply nested text ends in a fault instead of using up the
      // stack. At depth 126 a bracket still opens level 127; at depth 127 it fails.
      if (depth + 1 > kMaxDepth) {
        advance();
        failAt("recursion limit exceeded", _pos);
      }
      // Returned directly, since both methods set `end` themselves after the closing bracket.
      return c == '{' ? parseObject(depth + 1) : parseArray(depth + 1);
    }
    if (c == '"') {
      v.kind = Value::Kind::String;
      v.text = parseString();
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      parseNumber(v);
    } else if (matchWord("null")) {
      v.kind = Value::Kind::Null;
    } else if (matchWord("true")) {
      v.kind = Value::Kind::Bool;
      v.boolean = true;
    } else if (matchWord("false")) {
      v.kind = Value::Kind::Bool;
    } else {
      advance();
      failAt("expected value", _pos);
    }
    v.end = _pos;
    return v;
  }

  // Consumes the word only when all of it is there. What follows isn't looked at: in "nullx" the
  // word matches and the caller then refuses the "x". Text ending in "nul" is an early end, while
  // "nulx" returns false and becomes "expected value".
  bool matchWord(std::string_view word) {
    if (_in.substr(_i, word.size()) == word) {
      for (std::size_t k = 0; k < word.size(); ++k) advance();
      return true;
    }
    // A cut-off word is an early end, anything else no value.
    if (word.starts_with(_in.substr(_i)) && _in.size() - _i < word.size()) {
      while (!atEnd()) advance();
      failAt("EOF while parsing a value", _pos);
    }
    return false;
  }

  // `depth` is this object's own level, passed on unchanged to its member values. Members are
  // stored as they come, duplicates included; whether a repeated key is a fault is left to the
  // readers.
  Value parseObject(int depth) {
    Value v;
    v.kind = Value::Kind::Object;
    v.members = std::make_shared<Members>();
    advance();  // {
    skipWhitespace();
    if (atEnd()) failAt("EOF while parsing an object", _pos);
    // The empty object is dealt with before the loop, so a closing brace where the loop expects a
    // key can only follow a comma.
    if (peek() == '}') {
      advance();
      v.end = _pos;
      return v;
    }
    while (true) {
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing an object", _pos);
      if (peek() != '"') {
        const char c = advance();
        failAt(c == '}' ? "trailing comma" : "key must be a string", _pos);
      }
      std::string key = parseString();
      // Taken before whitespace is skipped, so it points right after the key's closing quote.
      v.keyEnds.push_back(_pos);
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing an object", _pos);
      if (peek() != ':') {
        advance();
        failAt("expected `:`", _pos);
      }
      advance();
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing a value", _pos);
      Value member = parseValue(depth);
      v.members->emplace_back(std::move(key), std::move(member));
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing an object", _pos);
      // Consumed before it is judged, so a fault names this character's column and a closing brace
      // is included in `end`.
      const char c = advance();
      if (c == '}') break;
      if (c != ',') failAt("expected `,` or `}`", _pos);
    }
    v.end = _pos;
    return v;
  }

  // Works like parseObject: the empty array is handled ahead of the loop, so that a closing
  // bracket at the loop's start means a trailing comma. `depth` is this array's own level.
  Value parseArray(int depth) {
    Value v;
    v.kind = Value::Kind::Array;
    advance();  // [
    skipWhitespace();
    if (atEnd()) failAt("EOF while parsing a list", _pos);
    if (peek() == ']') {
      advance();
      v.end = _pos;
      return v;
    }
    while (true) {
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing a list", _pos);
      if (peek() == ']') {
        advance();
        failAt("trailing comma", _pos);
      }
      v.items.push_back(parseValue(depth));
      skipWhitespace();
      if (atEnd()) failAt("EOF while parsing a list", _pos);
      const char c = advance();
      if (c == ']') break;
      if (c != ',') failAt("expected `,` or `]`", _pos);
    }
    v.end = _pos;
    return v;
  }

  // Encodes one code point in one to four bytes. U+20AC takes the three-byte branch and becomes E2
  // 82 AC. Surrogate halves must not come in here; parseString joins or refuses them first.
  static void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads exactly four hex digits of either case, the first being the highest: "00e9" gives 0xE9.
  // It may return half of a surrogate pair, which the caller has to complete.
  char32_t hex4() {
    char32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      if (atEnd()) failAt("EOF while parsing a string", _pos);
      const char c = advance();
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        failAt("invalid escape", _pos);
    }
    return value;
  }

  // Must start on the opening quote. Returns the decoded text and leaves the position after the
  // closing quote.
  std::string parseString() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (atEnd()) failAt("EOF while parsing a string", _pos);
      const char c = advance();
      if (c == '"') break;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative there and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        failAt("control character (\\u0000-\\u001F) found while parsing a string", _pos);
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) failAt("EOF while parsing a string", _pos);
      switch (advance()) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = hex4();
          // The second half of a pair can't come first, so it is refused before a first half is
          // looked for.
          if (cp >= 0xDC00 && cp <= 0xDFFF) failAt("lone leading surrogate in hex escape", _pos);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Near the end of the input substr yields fewer than two characters, which compare
            // unequal and fail here, so the two advances below have something to consume.
            if (_in.substr(_i, 2) != "\\u") failAt("unexpected end of hex escape", _pos);
            advance();
            advance();
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) failAt("lone leading surrogate in hex escape", _pos);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          failAt("invalid escape", _pos);
      }
    }
    // Raw bytes were copied unchecked, so the whole string is checked once here. The position
    // reported is that after the closing quote, not that of the bad byte.
    if (!platform::isValidUtf8(out)) failAt("invalid unicode code point", _pos);
    return out;
  }

  // Walks over the number by JSON's grammar first and converts the matched digits afterwards,
  // because the library conversions accept forms that JSON doesn't, such as leading zeros.
  void parseNumber(Value& v) {
    const std::size_t start = _i;
    const bool negative = peek() == '-';
    if (negative) advance();
    if (atEnd()) failAt("EOF while parsing a value", _pos);
    // A leading zero stands alone: "012" reads as 0 and leaves "12", which the caller then
    // refuses.
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
    } else {
      advance();
      failAt("invalid number", _pos);
    }
    // Depends on how the number is written, not on its value: "5.0" and "5e0" become Float, and
    // readSize therefore refuses them.
    bool integral = true;
    if (!atEnd() && peek() == '.') {
      integral = false;
      advance();
      if (atEnd() || peek() < '0' || peek() > '9') failAt("invalid number", _pos);
      while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!atEnd() && (peek() == '+' || peek() == '-')) advance();
      if (atEnd() || peek() < '0' || peek() > '9') failAt("invalid number", _pos);
      while (!atEnd() && peek() >= '0' && peek() <= '9') advance();
    }
    const std::string_view digits = _in.substr(start, _i - start);
    if (integral) {
      if (negative) {
        std::int64_t value = 0;
        // Out of range shows up as an error code and falls through to Float. -9223372036854775808
        // still fits; one less doesn't.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec ==
            std::errc()) {
          v.kind = Value::Kind::Negative;
          v.negative = value;
          return;
        }
      } else {
        std::uint64_t value = 0;
        // The largest value that fits is 18446744073709551615; one more becomes a Float and so
        // can't pass as a size either.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec ==
            std::errc()) {
          v.kind = Value::Kind::Unsigned;
          v.unsignedValue = value;
          return;
        }
      }
    }
    // Fractions, exponents and integers beyond 64 bits are floating point.
    v.kind = Value::Kind::Float;
    // Copied because strtod needs a terminating null, which a view into the message doesn't have
    // at the number's end.
    v.floating = std::strtod(std::string(digits).c_str(), nullptr);
  }

  std::string_view _in;
  std::size_t _i = 0;
  Position _pos;
};

// Words a received value for a fault text. Scalars are repeated in full, strings included, so such
// texts can carry message content; arrays and objects are only named by their kind.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case Value::Kind::Negative:
      return "integer `" + std::to_string(v.negative) + "`";
    case Value::Kind::Unsigned:
      return "integer `" + std::to_string(v.unsignedValue) + "`";
    case Value::Kind::Float: {
      char buffer[64];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.floating);
      std::string text(buffer, r.ptr);
      // to_chars writes the shortest form, so 2.0 comes out as "2" and gets its ".0" back. Text
      // with an exponent is left alone, and the "n" does the same for "inf" and "nan".
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Value::Kind::String: {
      std::string quoted;
      appendJsonString(quoted, v.text);
      return "string " + quoted;
    }
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalidType(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// --- the file list -------------------------------------------------------------------------

std::optional<std::string> optionalText(const Value& v) {
  // An explicit null gives the same result as a missing key, which leaves the field without a
  // value.
  if (v.kind == Value::Kind::Null) return std::nullopt;
  if (v.kind != Value::Kind::String) fail(invalidType(v, "a string"));
  return v.text;
}

// Null is refused here, unlike in optionalText. These field readers report faults without a
// position.
std::string requiredText(const Value& v) {
  if (v.kind != Value::Kind::String) fail(invalidType(v, "a string"));
  return v.text;
}

// A negative integer is the right type with a value out of range and gets its own wording.
// Everything else that isn't Unsigned is a type fault, fractions and integers too big for 64 bits
// included.
std::uint64_t readSize(const Value& v) {
  if (v.kind == Value::Kind::Unsigned) return v.unsignedValue;
  if (v.kind == Value::Kind::Negative) {
    fail("invalid value: " + describe(v) + ", expected u64");
  }
  fail(invalidType(v, "u64"));
}

// Accepts an object with named fields or an array holding modified and accessed in that order. In
// the object both may be missing and unknown keys are skipped; the array must have exactly two
// elements, with null for a missing one.
RTCFileMetadata readMetadata(const Value& v) {
  RTCFileMetadata m;
  if (v.kind == Value::Kind::Array) {
    if (v.items.size() < 2) {
      fail("invalid length " + std::to_string(v.items.size()) +
           ", expected struct FileMetadata with 2 elements");
    }
    if (v.items.size() > 2) {
      fail("invalid length " + std::to_string(v.items.size()) +
           ", expected 2 elements in sequence");
    }
    m.modified = optionalText(v.items[0]);
    m.accessed = optionalText(v.items[1]);
    return m;
  }
  if (v.kind != Value::Kind::Object) fail(invalidType(v, "struct FileMetadata"));
  // The fields themselves can't show whether a key was met, since null leaves them empty: a
  // "modified" of null followed by a second "modified" must still count as a duplicate.
  bool seenModified = false;
  bool seenAccessed = false;
  for (const auto& [key, value] : *v.members) {
    if (key == "modified") {
      if (seenModified) fail("duplicate field `modified`");
      seenModified = true;
      m.modified = optionalText(value);
    } else if (key == "accessed") {
      if (seenAccessed) fail("duplicate field `accessed`");
      seenAccessed = true;
      m.accessed = optionalText(value);
    }
  }
  return m;
}

// Reads one file entry as an object or as an array of exactly seven elements. In the array, fields
// without a value still need their place, filled with null.
RTCFileDto readFileDto(const Value& v) {
  RTCFileDto f;
  if (v.kind == Value::Kind::Array) {
    if (v.items.size() < 7) {
      fail("invalid length " + std::to_string(v.items.size()) +
           ", expected struct FileDto with 7 elements");
    }
    if (v.items.size() > 7) {
      fail("invalid length " + std::to_string(v.items.size()) +
           ", expected 7 elements in sequence");
    }
    f.id = requiredText(v.items[0]);
    f.fileName = requiredText(v.items[1]);
    f.size = readSize(v.items[2]);
    f.fileType = requiredText(v.items[3]);
    f.sha256 = optionalText(v.items[4]);
    f.preview = optionalText(v.items[5]);
    // Null leaves the metadata unset, whereas an empty object sets it with both times missing.
    if (v.items[6].kind != Value::Kind::Null) f.metadata = readMetadata(v.items[6]);
    return f;
  }
  if (v.kind != Value::Kind::Object) fail(invalidType(v, "struct FileDto"));
  // The order carries meaning: the index selects the case in the switch below, and the first four
  // keys are the required ones. A new key has to keep both in line, and the array form and its
  // count of seven as well.
  constexpr std::string_view kKeys[] = {"id",     "fileName", "size",    "fileType",
                                        "sha256", "preview",  "metadata"};
  bool seen[7] = {};
  for (const auto& [key, value] : *v.members) {
    std::size_t index = 0;
    while (index < 7 && kKeys[index] != key) ++index;
    if (index == 7) continue;  // unknown keys are skipped, whatever they hold
    // Checked before the value is read, so a repeated key is reported even when its second value
    // has the wrong type.
    if (seen[index]) fail("duplicate field `" + key + "`");
    seen[index] = true;
    switch (index) {
      case 0:
        f.id = requiredText(value);
        break;
      case 1:
        f.fileName = requiredText(value);
        break;
      case 2:
        f.size = readSize(value);
        break;
      case 3:
        f.fileType = requiredText(value);
        break;
      case 4:
        f.sha256 = optionalText(value);
        break;
      case 5:
        f.preview = optionalText(value);
        break;
      case 6:
        if (value.kind != Value::Kind::Null) f.metadata = readMetadata(value);
        break;
    }
  }
  // Only id, fileName, size and fileType must be there; the other three may be missing.
  for (std::size_t index = 0; index < 4; ++index) {
    if (!seen[index]) fail("missing field `" + std::string(kKeys[index]) + "`");
  }
  return f;
}

// One faulty entry fails the whole list; an empty array gives an empty list.
std::vector<RTCFileDto> readFiles(const Value& v) {
  if (v.kind != Value::Kind::Array) fail(invalidType(v, "a sequence"));
  std::vector<RTCFileDto> files;
  files.reserve(v.items.size());
  for (const Value& item : v.items) files.push_back(readFileDto(item));
  return files;
}

// --- plain and tagged records --------------------------------------------------------------

// The string fields of a plain record, by key; faults carry the position.
std::vector<std::string> readPlain(std::string_view bytes, std::string_view name,
                                   std::vector<std::string_view> keys) {
  // The whole text is parsed before any field is looked at, so a syntax fault at the very end wins
  // over a missing field.
  const Value v = Parser(bytes).parseDocument();
  // Filled in the order of `keys`, whatever order the message uses; callers pick their fields by
  // that index.
  std::vector<std::string> out(keys.size());
  if (v.kind == Value::Kind::Array) {
    if (v.items.size() < keys.size()) {
      failAt("invalid length " + std::to_string(v.items.size()) + ", expected struct " +
                 std::string(name) + " with " + elements(keys.size()),
             v.end);
    }
    // The position is that of the first surplus element: with one key, ["a","b"] fails at the end
    // of "b".
    if (v.items.size() > keys.size()) failAt("trailing characters", v.items[keys.size()].end);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (v.items[k].kind != Value::Kind::String) {
        failAt(invalidType(v.items[k], "a string"), v.items[k].end);
      }
      out[k] = v.items[k].text;
    }
    return out;
  }
  if (v.kind != Value::Kind::Object) failAt(invalidType(v, "struct " + std::string(name)), v.end);
  std::vector<bool> seen(keys.size());
  for (std::size_t m = 0; m < v.members->size(); ++m) {
    const auto& [key, value] = (*v.members)[m];
    std::size_t k = 0;
    while (k < keys.size() && keys[k] != key) ++k;
    // Unknown keys are skipped and may repeat; only the wanted keys are checked for duplicates.
    if (k == keys.size()) continue;
    if (seen[k]) failAt("duplicate field `" + key + "`", v.keyEnds[m]);
    seen[k] = true;
    if (value.kind != Value::Kind::String) failAt(invalidType(value, "a string"), value.end);
    out[k] = value.text;
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (!seen[k]) failAt("missing field `" + std::string(keys[k]) + "`", v.end);
  }
  return out;
}

// A tagged record's chosen variant and its held-back fields (as an object or positionally).
struct Tagged {
  std::size_t variant = 0;
  // This and `positional` point into the Value given to readTag, so that Value must outlive the
  // Tagged. Null here means the array form.
  const Value* object = nullptr;         // object form
  std::vector<const Value*> positional;  // array form: the elements after the tag
};

// Finds the variant without judging the other fields. The result is an index into `statuses`,
// which callers cast to their Status enum, so each list must follow the order of that enum.
Tagged readTag(const Value& v, std::string_view name, std::vector<std::string_view> statuses) {
  // Turns the tag's text into its index. The comparison is exact, case included, and an unknown
  // tag's fault lists the known ones.
  const auto choose = [&](const Value& tag, Position where) {
    if (tag.kind != Value::Kind::String) failAt(invalidType(tag, "variant identifier"), where);
    for (std::size_t s = 0; s < statuses.size(); ++s) {
      if (statuses[s] == tag.text) return s;
    }
    std::string list;
    for (std::string_view status : statuses) {
      if (!list.empty()) list += ", ";
      list += "`" + std::string(status) + "`";
    }
    failAt("unknown variant `" + tag.text + "`, expected one of " + list, where);
  };
  Tagged t;
  if (v.kind == Value::Kind::Array) {
    if (v.items.empty()) failAt("missing field `status`", v.end);
    t.variant = choose(v.items[0], v.items[0].end);
    // ["OK","abc"] gives variant 0 and leaves one positional element, "abc".
    for (std::size_t k = 1; k < v.items.size(); ++k) t.positional.push_back(&v.items[k]);
    return t;
  }
  if (v.kind != Value::Kind::Object) {
    failAt(invalidType(v, "internally tagged enum " + std::string(name)), v.end);
  }
  const Value* tag = nullptr;
  Position tagEnd;
  // Goes through all members, since the status may stand anywhere and a second one must be
  // noticed.
  for (std::size_t m = 0; m < v.members->size(); ++m) {
    const auto& [key, value] = (*v.members)[m];
    if (key != "status") continue;
    if (tag) failAt("duplicate field `status`", v.keyEnds[m]);
    tag = &value;
    tagEnd = value.end;
  }
  if (!tag) failAt("missing field `status`", v.end);
  // Chosen after the loop, so a duplicate status is reported ahead of an unknown one.
  t.variant = choose(*tag, tagEnd);
  t.object = &v;
  return t;
}

// The one field of a variant; `read` checks its type. No position: the text is read already.
template <typename Read>
auto variantField(const Tagged& t, std::string_view key, std::string_view variantName, Read read) {
  // In array form the variant's field is the only element allowed after the tag.
  if (!t.object) {
    if (t.positional.empty()) {
      fail("invalid length 0, expected struct variant " + std::string(variantName) +
           " with 1 element");
    }
    if (t.positional.size() > 1) {
      fail("invalid length " + std::to_string(t.positional.size()) +
           ", expected 1 element in sequence");
    }
    return read(*t.positional[0]);
  }
  const Value* found = nullptr;
  // Goes on after a match to catch a repeated key. Other keys, "status" among them, are passed
  // over.
  for (const auto& [k, value] : *t.object->members) {
    if (k != key) continue;
    if (found) fail("duplicate field `" + std::string(key) + "`");
    found = &value;
  }
  if (!found) fail("missing field `" + std::string(key) + "`");
  return read(*found);
}

// For variants that carry nothing. Surplus array elements are refused, but surplus keys of an
// object are ignored: ["DECLINED",1] fails while {"status":"DECLINED","x":1} passes.
void noFields(const Tagged& t) {
  if (!t.object && !t.positional.empty()) {
    fail("invalid length " + std::to_string(t.positional.size()) +
         ", expected 0 elements in sequence");
  }
}

// Takes only an object, since the keys are the file ids; there is no array form as for the
// records.
std::map<std::string, std::string> readTokenMap(const Value& v) {
  if (v.kind != Value::Kind::Object) fail(invalidType(v, "a map"));
  std::map<std::string, std::string> files;
  // A repeated file id keeps its last token.
  for (const auto& [id, token] : *v.members) files[id] = requiredText(token);
  return files;
}

// Leaves the object open so that fields can follow: "OK" gives {"status":"OK" and the caller adds
// the closing brace.
std::string tagged(std::string_view status) {
  std::string out = "{";
  appendJsonString(out, "status");
  out += ':';
  appendJsonString(out, status);
  return out;
}

void field(std::string& out, std::string_view key, std::string_view text) {
  // A comma is due unless an object was just opened. The last byte is enough to tell, because a
  // written text ends in its quote even if it contains a brace. `out` must not be empty.
  if (out.back() != '{') out += ',';
  appendJsonString(out, key);
  out += ':';
  appendJsonString(out, text);
}

std::string plain(std::string_view key, std::string_view text) {
  std::string out = "{";
  field(out, key, text);
  return out + "}";
}

// Optional fields without a value are left out rather than written as null; the readers treat both
// alike.
void appendFileDto(std::string& out, const RTCFileDto& f) {
  out += '{';
  field(out, "id", f.id);
  field(out, "fileName", f.fileName);
  // A bare number, which field() can't write as it quotes its text. The comma can be fixed because
  // two fields are already there.
  out += ",\"size\":" + std::to_string(f.size);
  field(out, "fileType", f.fileType);
  if (f.sha256) field(out, "sha256", *f.sha256);
  if (f.preview) field(out, "preview", *f.preview);
  // Metadata with neither time is written as an empty object, so it reads back as present and not
  // as missing.
  if (f.metadata) {
    out += ",\"metadata\":{";
    if (f.metadata->modified) field(out, "modified", *f.metadata->modified);
    if (f.metadata->accessed) field(out, "accessed", *f.metadata->accessed);
    out += '}';
  }
  out += '}';
}

}  // namespace

void appendMessageChunk(std::string& message, std::string_view payload) {
  // Subtracting from the limit can't overflow as adding the sizes could, but needs `message` to be
  // within the limit already; successful calls keep it so. A message of exactly the limit passes.
  // The test comes before the append, so a refused piece leaves `message` unchanged.
  if (payload.size() > kMaxChunkedMessageBytes - message.size()) {
    throw DataChannelJsonError("Control message larger than " +
                               std::to_string(kMaxChunkedMessageBytes) + " bytes");
  }
  message.append(payload);
}

// No files give "[]". The same text serves as the "files" value of a pin response.
std::string writeFileDtoList(const std::vector<RTCFileDto>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ',';
    appendFileDto(out, files[i]);
  }
  return out + "]";
}

std::string writeMessage(const RTCNonceMessage& m) {
  return plain("nonce", m.nonce);
}
std::string writeMessage(const RTCTokenRequest& m) {
  return plain("token", m.token);
}
std::string writeMessage(const RTCPinMessage& m) {
  return plain("pin", m.pin);
}

std::string writeMessage(const RTCTokenResponse& m) {
  using S = RTCTokenResponse::Status;
  // This status carries no token, and readTokenResponse expects none; the other two carry one.
  if (m.status == S::InvalidSignature) return tagged("INVALID_SIGNATURE") + "}";
  std::string out = tagged(m.status == S::Ok ? "OK" : "PIN_REQUIRED");
  field(out, "token", m.token);
  return out + "}";
}

std::string writeMessage(const RTCPinReceivingResponse& m) {
  using S = RTCPinReceivingResponse::Status;
  return tagged(m.status == S::Ok            ? "OK"
                : m.status == S::PinRequired ? "PIN_REQUIRED"
                                             : "TOO_MANY_ATTEMPTS") +
         "}";
}

std::string writeMessage(const RTCPinSendingResponse& m) {
  using S = RTCPinSendingResponse::Status;
  if (m.status == S::PinRequired) return tagged("PIN_REQUIRED") + "}";
  if (m.status == S::TooManyAttempts) return tagged("TOO_MANY_ATTEMPTS") + "}";
  // Only the OK answer carries the list, written as a bare array under "files"; m.files is ignored
  // for the other statuses.
  return tagged("OK") + ",\"files\":" + writeFileDtoList(m.files) + "}";
}

std::string writeMessage(const RTCFileListResponse& m) {
  using S = RTCFileListResponse::Status;
  switch (m.status) {
    case S::Ok: {
      std::string out = tagged("OK") + ",\"files\":{";
      // The first entry gets no comma because `out` ends in the brace that opened "files". Ids a
      // and b with tokens t1 and t2 give {"a":"t1","b":"t2"}.
      for (const auto& [id, token] : m.files) field(out, id, token);
      return out + "}}";
    }
    case S::Pair: {
      std::string out = tagged("PAIR");
      field(out, "publicKey", m.publicKey);
      return out + "}";
    }
    case S::Declined:
      return tagged("DECLINED") + "}";
    case S::InvalidSignature:
      return tagged("INVALID_SIGNATURE") + "}";
  }
  // Reached only with a status outside the enum; the result is then an empty text, which the
  // readers refuse.
  return {};
}

std::string writeMessage(const RTCPairResponse& m) {
  using S = RTCPairResponse::Status;
  if (m.status == S::PairDeclined) return tagged("PAIR_DECLINED") + "}";
  if (m.status == S::InvalidSignature) return tagged("INVALID_SIGNATURE") + "}";
  std::string out = tagged("OK");
  // Written only for OK; the two refusals above return before the key is looked at.
  field(out, "publicKey", m.publicKey);
  return out + "}";
}

std::string writeMessage(const RTCSendFileHeaderRequest& m) {
  std::string out = "{";
  field(out, "id", m.id);
  field(out, "token", m.token);
  return out + "}";
}

std::string writeMessage(const RTCSendFileResponse& m) {
  std::string out = "{";
  field(out, "id", m.id);
  // The flag is a JSON boolean without quotes, so it is appended by hand; the error follows only
  // if there is one.
  out += std::string(",\"success\":") + (m.success ? "true" : "false");
  if (m.error) field(out, "error", *m.error);
  return out + "}";
}

RTCNonceMessage readNonceMessage(std::string_view bytes) {
  // Index 0 is there whenever readPlain returns, since a missing field throws.
  return {readPlain(bytes, "RTCNonceMessage", {"nonce"})[0]};
}
RTCTokenRequest readTokenRequest(std::string_view bytes) {
  return {readPlain(bytes, "RTCTokenRequest", {"token"})[0]};
}
RTCPinMessage readPinMessage(std::string_view bytes) {
  return {readPlain(bytes, "RTCPinMessage", {"pin"})[0]};
}
RTCSendFileHeaderRequest readSendFileHeaderRequest(std::string_view bytes) {
  auto fields = readPlain(bytes, "RTCSendFileHeaderRequest", {"id", "token"});
  // The indexes follow the order of the keys in the call above, not the order in the message.
  return {std::move(fields[0]), std::move(fields[1])};
}

RTCTokenResponse readTokenResponse(std::string_view bytes) {
  // Kept in a local because `t` points into it; parsing inside the readTag call would leave those
  // pointers dangling. The other readers of tagged records do the same.
  const Value v = Parser(bytes).parseDocument();
  const Tagged t = readTag(v, "RTCTokenResponse", {"OK", "PIN_REQUIRED", "INVALID_SIGNATURE"});
  RTCTokenResponse r;
  r.status = static_cast<RTCTokenResponse::Status>(t.variant);
  if (r.status == RTCTokenResponse::Status::InvalidSignature) {
    // Needed even though nothing is read: it refuses an array with elements after the tag.
    noFields(t);
  } else {
    r.token =
        variantField(t, "token",
                     r.status == RTCTokenResponse::Status::Ok ? "RTCTokenResponse::Ok"
                                                              : "RTCTokenResponse::PinRequired",
                     requiredText);
  }
  return r;
}

RTCPinReceivingResponse readPinReceivingResponse(std::string_view bytes) {
  const Value v = Parser(bytes).parseDocument();
  const Tagged t =
      readTag(v, "RTCPinReceivingResponse", {"OK", "PIN_REQUIRED", "TOO_MANY_ATTEMPTS"});
  // None of the three statuses has a field, so this check applies to all of them.
  noFields(t);
  return {static_cast<RTCPinReceivingResponse::Status>(t.variant)};
}

RTCPinSendingResponse readPinSendingResponse(std::string_view bytes) {
  const Value v = Parser(bytes).parseDocument();
  const Tagged t = readTag(v, "RTCPinSendingResponse", {"OK", "PIN_REQUIRED", "TOO_MANY_ATTEMPTS"});
  RTCPinSendingResponse r;
  r.status = static_cast<RTCPinSendingResponse::Status>(t.variant);
  if (r.status == RTCPinSendingResponse::Status::Ok) {
    // readFiles checks the list's type and each entry. Its faults have no position, while those
    // from parsing and from readTag do.
    r.files = variantField(t, "files", "RTCPinSendingResponse::Ok", readFiles);
  } else {
    noFields(t);
  }
  return r;
}

RTCFileListResponse readFileListResponse(std::string_view bytes) {
  const Value v = Parser(bytes).parseDocument();
  const Tagged t =
      readTag(v, "RTCFileListResponse", {"OK", "PAIR", "DECLINED", "INVALID_SIGNATURE"});
  RTCFileListResponse r;
  r.status = static_cast<RTCFileListResponse::Status>(t.variant);
  if (r.status == RTCFileListResponse::Status::Ok) {
    // Each status decides what must follow: OK needs the map of tokens, PAIR a public key, and the
    // other two nothing.
    r.files = variantField(t, "files", "RTCFileListResponse::Ok", readTokenMap);
  } else if (r.status == RTCFileListResponse::Status::Pair) {
    r.publicKey = variantField(t, "publicKey", "RTCFileListResponse::Pair", requiredText);
  } else {
    noFields(t);
  }
  return r;
}

std::vector<RTCFileDto> readFileDtoList(std::string_view json) {
  // The text is a bare array with no status around it, the form writeFileDtoList produces.
  return readFiles(Parser(json).parseDocument());
}

// Replaces the detailed fault with one fixed text, so nothing of the received message gets into
// it. Only DataChannelJsonError is caught; running out of memory, for example, passes through
// unchanged.
RTCPinReceivingResponse parsePinReceivingResponse(std::string_view bytes) {
  try {
    return readPinReceivingResponse(bytes);
  } catch (const DataChannelJsonError&) {
    throw DataChannelJsonError("Failed to parse pin response");
  }
}

// Gives the same fixed text as parsePinReceivingResponse, so the two can't be told apart by their
// message.
RTCPinSendingResponse parsePinSendingResponse(std::string_view bytes) {
  try {
    return readPinSendingResponse(bytes);
  } catch (const DataChannelJsonError&) {
    throw DataChannelJsonError("Failed to parse pin response");
  }
}

}  // namespace zt::core
