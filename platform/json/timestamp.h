#pragma once
// The one point-in-time type of records: microseconds since the Unix epoch, UTC. Written as
// ISO-8601 text ("2024-03-07T09:05:03.042Z", three more digits when microseconds are set).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zt::platform::json {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// "YYYY-MM-DDTHH:MM:SS.mmm[uuu]Z"; years outside 0..9999 as a sign and six digits.
std::string formatIso8601(Timestamp time);

// Date, optionally followed by 'T' or ' ' and a time (hh[:mm[:ss[.fraction]]]) and a zone
// ('Z' or +hh[:mm]); without a zone the text is local time. Absent for anything else,
// including fields out of range.
std::optional<Timestamp> parseIso8601(std::string_view text);

Timestamp fromEpochMillis(std::int64_t millis);
std::int64_t toEpochMillis(Timestamp time);

}  // namespace zt::platform::json
