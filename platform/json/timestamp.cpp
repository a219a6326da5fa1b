/*
 * Converts microsecond time points to and from ISO-8601 text and epoch milliseconds. Parsing moves
 * one cursor left to right through sign, date, optional time, fraction and zone, and gives nullopt
 * when a part does not fit or text is left over. With a zone the result is computed directly in
 * UTC; without one the text is taken as local time through mktime. Formatting writes UTC with a
 * closing Z.
 */
#include "platform/json/timestamp.h"

#include <cstdio>
#include <ctime>

namespace zt::platform::json {

namespace {

using namespace std::chrono;

// Signed four digits inside -9999..9999, else a sign and six digits, as ISO-8601 allows.
std::string formatYear(int year) {
  char buffer[16];
  if (year >= -9999 && year <= 9999) {
    // The sign is printed apart from the number, so the zero padding counts digits only: -5 gives
    // "-0005".
    std::snprintf(buffer, sizeof buffer, "%s%04d", year < 0 ? "-" : "", year < 0 ? -year : year);
  } else {
    std::snprintf(buffer, sizeof buffer, "%c%06d", year < 0 ? '-' : '+', year < 0 ? -year : year);
  }
  return buffer;
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : _text(text) {}

  bool atEnd() const { return _pos == _text.size(); }
  // The '\0' at the end matches none of the characters the parser asks for, so accept() needs no
  // bounds check of its own; accept('\0') there would step past the end.
  char peek() const { return atEnd() ? '\0' : _text[_pos]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++_pos;
    return true;
  }
  std::size_t digitRun() const {
    std::size_t n = 0;
    while (_pos + n < _text.size() && _text[_pos + n] >= '0' && _text[_pos + n] <= '9') ++n;
    return n;
  }
  // Reads exactly `count` digits.
  std::optional<int> digits(std::size_t count) {
    // Too short a run consumes nothing. Callers ask for at most six digits, which fit an int.
    if (digitRun() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (_text[_pos++] - '0');
    return value;
  }

 private:
  std::string_view _text;
  std::size_t _pos = 0;
};

}  // namespace

std::string formatIso8601(Timestamp time) {
  // Floor rounds toward the past, so the time of day is not negative before 1970 either: one
  // microsecond before the epoch is 1969-12-31 23:59:59.999999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<microseconds> clock{time - day};
  const auto micros = clock.subseconds().count();
  char rest[40];
  // Whole milliseconds get three digits, others six: 250000 gives ".250", 250001 gives ".250001".
  if (micros % 1000 == 0) {
    std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(micros / 1000));
  } else {
    std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d.%06dZ",
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(micros));
  }
  return formatYear(static_cast<int>(date.year())) + rest;
}

std::optional<Timestamp> parseIso8601(std::string_view text) {
  Cursor in(text);

  int sign = 1;
  if (in.accept('-')) {
    sign = -1;
  } else {
    in.accept('+');
  }
  // The year takes the whole digit run in the extended form, all but month and day in the
  // basic form (YYYYMMDD).
  const std::size_t run = in.digitRun();
  std::size_t yearDigits = run;
  bool basic = false;
  // An extended year ends at its '-' after at most six digits, so a run of 8 to 10 must also hold
  // month and day: "20240131" leaves 4 digits for the year. A run of 7 stays a year and is refused
  // below.
  if (run >= 8 && run <= 10) {
    yearDigits = run - 4;
    basic = true;
  }
  if (yearDigits < 4 || yearDigits > 6) return std::nullopt;
  const auto yearValue = in.digits(yearDigits);
  if (!basic && !in.accept('-')) return std::nullopt;
  const auto monthValue = in.digits(2);
  if (!monthValue || (!basic && !in.accept('-'))) return std::nullopt;
  const auto dayValue = in.digits(2);
  if (!dayValue) return std::nullopt;

  const year_month_day date{year{sign * *yearValue}, month{static_cast<unsigned>(*monthValue)},
                            day{static_cast<unsigned>(*dayValue)}};
  // Two digits can still spell month 13 or 30 February; those end here.
  if (!date.ok()) return std::nullopt;

  // A date alone keeps these values and so means local midnight.
  int hour = 0, minute = 0, second = 0;
  long micros = 0;
  bool hasZone = false;
  int offsetMinutes = 0;
  if (in.accept('T') || in.accept(' ')) {
    const auto h = in.digits(2);
    if (!h) return std::nullopt;
    hour = *h;
    // Each colon is optional on its own, as in the basic form "hhmmss".
    const bool minuteColon = in.accept(':');
    // Minutes may be missing, but not after a colon: "T12Z" is 12:00, "T12:Z" fails. The length
    // check also makes the dereference below valid.
    if (in.digitRun() >= 2) {
      minute = *in.digits(2);
      const bool secondColon = in.accept(':');
      if (in.digitRun() >= 2) {
        second = *in.digits(2);
        if (in.accept('.') || in.accept(',')) {
          const std::size_t fraction = in.digitRun();
          if (fraction == 0) return std::nullopt;
          // Microsecond precision; further digits are dropped.
          for (std::size_t i = 0; i < fraction; ++i) {
            const int digit = *in.digits(1);
            if (i < 6) micros = micros * 10 + digit;
          }
          // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes 500000.
          for (std::size_t i = fraction; i < 6; ++i) micros *= 10;
        }
      } else if (secondColon) {
        return std::nullopt;
      }
    } else if (minuteColon) {
      return std::nullopt;
    }
    in.accept(' ');
    if (in.accept('Z') || in.accept('z')) {
      hasZone = true;
    } else if (in.peek() == '+' || in.peek() == '-') {
      const int zoneSign = in.peek() == '-' ? -1 : 1;
      in.accept(in.peek());
      const auto zh = in.digits(2);
      if (!zh || *zh > 23) return std::nullopt;
      in.accept(':');
      int zm = 0;
      if (in.digitRun() > 0) {
        const auto m = in.digits(2);
        if (!m || *m > 59) return std::nullopt;
        zm = *m;
      }
      hasZone = true;
      // The sign covers hours and minutes alike: "-03:30" gives -210.
      offsetMinutes = zoneSign * (*zh * 60 + zm);
    }
  }
  // The time fields were read only as two digits, so their ranges are checked here; 24:00 and a
  // leap second of 60 are refused.
  if (!in.atEnd() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  if (hasZone) {
    // Local time minus offset is UTC. The minutes may turn negative and borrow from hour and date:
    // 00:30 at +01:00 gives -30 minutes, 23:30 the day before.
    return Timestamp{sys_days{date}} + hours{hour} + minutes{minute - offsetMinutes} +
           seconds{second} + microseconds{micros};
  }
  std::tm local{};
  // std::tm counts years from 1900 and months from 0.
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies at that date.
  local.tm_isdst = -1;
  const std::time_t epochSeconds = std::mktime(&local);
  return Timestamp{seconds{epochSeconds}} + microseconds{micros};
}

Timestamp fromEpochMillis(std::int64_t millis) {
  return Timestamp{milliseconds{millis}};
}

std::int64_t toEpochMillis(Timestamp time) {
  // Floor keeps times before 1970 in order: -1500 microseconds give -2, where a plain cast would
  // give -1.
  return floor<milliseconds>(time).time_since_epoch().count();
}

}  // namespace zt::platform::json
