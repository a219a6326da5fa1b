/*
 * Supplies the group log's shared logger, the ids that tie an operation's lines together and the
 * prefix that carries them. A caller makes one id per operation and passes it to withGroupTrace
 * for each line.
 */
#include "app/util/group/group_log.h"

#include <algorithm>
#include <random>

#include "app/model/chat/chat_message.h"

namespace zt::app {

namespace {

// Digits come out lowest first, hence the reverse. The do-while makes 0 give "0" and not an empty
// string.
std::string base36(std::uint64_t value) {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.push_back(kDigits[value % 36]);
    value /= 36;
  } while (value > 0);
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

const common::Logger& groupLogger() {
  static const common::Logger logger("Zentrove.Group");
  return logger;
}

std::string newGroupTraceId() {
  // Only to tell operations apart in the log: an ordinary generator is enough.
  thread_local std::mt19937 random{std::random_device{}()};
  // Both bounds are inclusive.
  std::uniform_int_distribution<std::uint32_t> pick(0, 16'777'214);
  std::string suffix = base36(pick(random));
  // Pads short numbers: 35 is "z" and becomes "000z". Larger values may take five digits.
  if (suffix.size() < 4) suffix.insert(0, 4 - suffix.size(), '0');
  return "grp-" + base36(static_cast<std::uint64_t>(currentEpochMillis())) + "-" + suffix;
}

std::string withGroupTrace(std::string_view trace, std::string_view message) {
  return "[GROUP][" + std::string(trace) + "] " + std::string(message);
}

}  // namespace zt::app
