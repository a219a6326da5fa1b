/*
 * Coerces single JSON values to text, whole numbers, reals, flags and times for the record
 * templates, which call in here once they have ruled out null. Numeric text goes through one
 * parser, parseNumber, which returns a double and, for integers, also the exact 64-bit value.
 * Values that cannot be coerced end in a MappingError quoting the value; the templates add the key
 * path as it passes through them. Nothing here keeps state between calls.
 */
#include "platform/json/mapper.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zt::platform::json::detail {

namespace {

// 100 million days either side of the epoch, the range of dates other devices can hold.
constexpr std::int64_t kMaxEpochMillis = 8'640'000'000'000'000;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Empty text fails, so a lone sign, once stripped by parseNumber, is not taken for an integer.
bool allOf(std::string_view text, bool (*test)(char)) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Decimal "[+-]digits[.digits][e[+-]digits]" (either side of the point may be empty, not
// both); names such as "inf" or "nan" are not numbers here.
bool isDecimal(std::string_view text) {
  // One cursor runs through the text, and the text matches only if the cursor ends exactly at its
  // end.
  std::size_t i = 0;
  const auto digitsFrom = [&] {
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i - start;
  };
  std::size_t mantissa = digitsFrom();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digitsFrom();
  }
  // Digits on both sides of the point are counted together: ".5" and "5." have one each and pass,
  // "." has none.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digitsFrom() == 0) return false;
  }
  return i == text.size();
}

// A text that parses as a number: a decimal or 0x-hexadecimal integer, or a decimal real.
std::optional<double> parseNumber(std::string_view text, std::optional<std::int64_t>* whole) {
  text = trim(text);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no '+', and no '-' for unsigned
  // values. A second sign, as in "+-5", then fails the digit tests.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto parseWhole = [&](std::string_view digits, int base) -> std::optional<double> {
    std::uint64_t magnitude = 0;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size())
      return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 fits only with a minus. Negating
    // it as unsigned avoids a signed overflow.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    const std::int64_t value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    *whole = value;
    return static_cast<double>(value);
  };
  // from_chars does not skip a 0x prefix, so it is cut off here: "-0x10" gives -16.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const auto digits = text.substr(2);
    return allOf(digits, isHexDigit) ? parseWhole(digits, 16) : std::nullopt;
  }
  // Integer text is settled here; when it does not fit 64 bits the result is empty, with no second
  // try as a real.
  if (allOf(text, isDigit)) return parseWhole(text, 10);
  if (!isDecimal(text)) return std::nullopt;
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The range is checked first because
// llround has no defined result for values that do not fit.
std::optional<std::int64_t> roundToWhole(double value) {
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return std::nullopt;
  return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace

// readValue calls this before any coercion when the record's rules set failOnWrongType.
void wrongType(std::string_view expected, const Json& value) {
  throw MappingError("expected " + std::string(expected) + ": " + jsonText(value));
}

// Returned rather than thrown, so that readRecord can put the key in front first.
MappingError missingValue() {
  return MappingError("value is missing or null");
}

// The replace handler matters for error messages too: with the strict default, dump would throw
// its own exception on invalid UTF-8 and hide the MappingError being built.
std::string jsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A string comes back without quotes, anything else as its compact JSON: 12 gives "12", an array
// "[1,2]".
std::string readText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return jsonText(value);
}

std::int64_t readWholeNumber(const Json& value) {
  if (value.is_number_integer()) {
    // The library stores non-negative integers as unsigned; without this check a value above the
    // signed maximum would wrap to a negative one.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw MappingError("number out of range: " + jsonText(value));
    }
    return value.get<std::int64_t>();
  }
  std::optional<std::int64_t> whole;
  std::optional<double> number;
  if (value.is_number_float()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = parseNumber(value.get_ref<const std::string&>(), &whole);
  }
  // The exact integer goes before the double, which cannot hold every integer above 2^53:
  // "9007199254740993" would come out as 9007199254740992. Text such as "1e3" has no exact value
  // and is rounded below.
  if (whole) return *whole;
  if (number) {
    if (auto rounded = roundToWhole(*number)) return *rounded;
  }
  throw MappingError("not a whole number: " + jsonText(value));
}

// JSON integers and integer text are accepted too, losing digits beyond a double's precision.
double readReal(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::optional<std::int64_t> whole;
    if (auto number = parseNumber(value.get_ref<const std::string&>(), &whole)) return *number;
  }
  throw MappingError("not a number: " + jsonText(value));
}

// Never fails: the text comparison is exact, so "TRUE" and "1" read as false, as do arrays and
// objects.
bool readFlag(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return value.get_ref<const std::string&>() == "true";
  return false;
}

// Text is tried only as ISO-8601, not as a count of milliseconds. Large unsigned numbers are
// refused before the signed conversion, where they could wrap into the accepted range; fractional
// milliseconds are rounded.
Timestamp readTime(const Json& value) {
  if (value.is_string()) {
    if (auto time = parseIso8601(value.get_ref<const std::string&>())) return *time;
  } else if (value.is_number()) {
    // Epoch milliseconds name one instant whatever the local zone.
    const std::optional<std::int64_t> millis =
        value.is_number_float() ? roundToWhole(value.get<double>())
        : value.is_number_unsigned() && value.get<std::uint64_t>() > kMaxEpochMillis
            ? std::nullopt
            : std::optional<std::int64_t>(value.get<std::int64_t>());
    if (millis && *millis >= -kMaxEpochMillis && *millis <= kMaxEpochMillis) {
      return fromEpochMillis(*millis);
    }
  }
  throw MappingError("not a point in time: " + jsonText(value));
}

// Gives toJsonText in the header the same replacement of invalid UTF-8 as the error messages.
std::string dumpJson(const Json& json) {
  return jsonText(json);
}

}  // namespace zt::platform::json::detail
