#pragma once
// Desktop entry files (the launcher format of Linux desktops): writing and reading the one
// group this program uses, and the command line of the Exec key. An Exec value is escaped
// twice: each argument is quoted for the launcher's argument splitter ("", with \ before " ` $
// and \, and % doubled), then the whole value is escaped as a string value (\\, \n, \t, \r), so
// no install path can break the entry or reach a shell.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt::platform::os {

inline constexpr std::string_view kDesktopEntryGroup = "[Desktop Entry]";

// The argument in double quotes, escaped as the Exec key asks. Throws std::invalid_argument for
// text that is not UTF-8 (a desktop entry cannot hold it).
std::string quoteExecArgument(std::string_view argument);

// The Exec value (before string escaping) running `program` with `arguments`; the program is
// always quoted, the arguments are passed as written (field codes such as %F, or plain flags).
std::string execCommandLine(std::string_view program, const std::vector<std::string>& arguments);

// String-value escaping of a key's value, and its reverse.
std::string escapeDesktopValue(std::string_view value);
std::string unescapeDesktopValue(std::string_view value);

// Splits an Exec value (already unescaped) into the program and its arguments, the way a
// launcher does: quotes removed, %f/%u and %F/%U replaced by the files, %% by %, other field
// codes dropped. Throws std::invalid_argument for an unterminated quote.
std::vector<std::string> splitExecCommandLine(std::string_view commandLine,
                                              const std::vector<std::string>& files = {});

// The [Desktop Entry] group with these keys in this order; each value is string-escaped here
// (an Exec value comes from execCommandLine).
using DesktopEntryKeys = std::vector<std::pair<std::string, std::string>>;
std::string formatDesktopEntry(const DesktopEntryKeys& keys);

// The keys of the [Desktop Entry] group with unescaped values; comments, other groups and
// localized keys ("Name[de]") are skipped.
std::map<std::string, std::string> parseDesktopEntry(std::string_view text);

}  // namespace zt::platform::os
