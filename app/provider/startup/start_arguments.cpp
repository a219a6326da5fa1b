/*
 * Picks out of the program arguments what start-up needs before anything else: the log level, the
 * hidden flag and the id of a floating-call window. The flags count at any position, while the
 * floating-window form is tied to the first three positions. Nothing is consumed or changed.
 */
#include "app/provider/startup/start_arguments.h"

#include <algorithm>
#include <charconv>

#include "platform/json/mapper.h"

namespace zt::app {

namespace {

// Whole arguments are compared, case included: "-v" is found, "-vv" is not.
bool has(const ProgramArguments& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

common::LogLevel logLevelFor(const ProgramArguments& args) {
  return has(args, "-v") || has(args, "--verbose") ? common::LogLevel::all : common::LogLevel::info;
}

bool hasHiddenFlag(const ProgramArguments& args) {
  return has(args, "--hidden");
}

std::optional<std::int64_t> resolveFloatingWindowId(const ProgramArguments& args) {
  if (args.size() <= 2 || args[0] != "multi_window") return std::nullopt;
  platform::json::Json options = platform::json::Json::object();
  // An empty third argument leaves the empty object, which then fails the "type" test below, so it
  // ends as a main-window start like malformed JSON does.
  if (!args[2].empty()) {
    try {
      options = platform::json::parseJson(args[2]);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (!options.is_object()) return std::nullopt;
  const auto type = options.find("type");
  if (type == options.end() || !type->is_string() ||
      type->get<std::string>() != "desktop_floating_call")
    return std::nullopt;
  const std::string& id = args[1];
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
  // The number must fill the whole argument: "12" gives 12, while "12a" stops early at the "a".
  // Empty text, a leading "+" or blank, and a value beyond 64 bits give nullopt too.
  if (error != std::errc{} || end != id.data() + id.size()) return std::nullopt;
  return value;
}

}  // namespace zt::app
