/*
 * Builds the text of a desktop entry and takes it apart again. Writing quotes the program for the
 * command line first and escapes the whole value second; reading must undo the two in reverse,
 * parseDesktopEntry removing the string escapes before splitExecCommandLine removes the quotes.
 * The functions share no state and work only on what they are given.
 */
#include "platform/os/desktop_entry.h"

#include <stdexcept>

#include "platform/codec/utf8.h"

namespace zt::platform::os {
std::string quoteExecArgument(std::string_view argument) {
  if (!isValidUtf8(argument)) {
    throw std::invalid_argument("A desktop entry cannot hold a path that is not UTF-8");
  }
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      // The path /a$b becomes "/a\$b" here, and formatDesktopEntry then doubles the backslash, so
      // the file holds "/a\\$b".
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

// Arguments are not quoted or checked here: one holding a blank would be read back as two, unless
// it already went through quoteExecArgument.
std::string execCommandLine(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quoteExecArgument(program);
  for (const std::string& argument : arguments) {
    line += ' ';
    line += argument;
  }
  return line;
}

// Of several leading spaces only the first becomes \s, which is enough: trimming stops at the
// backslash.
std::string escapeDesktopValue(std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  // Readers trim the blanks that start a value.
  if (!escaped.empty() && escaped.front() == ' ') escaped.replace(0, 1, "\\s");
  return escaped;
}

// One pass from left to right, so an escaped backslash followed by n gives a backslash and an n,
// not a line break. A lone backslash at the end is kept.
std::string unescapeDesktopValue(std::string_view value) {
  std::string plain;
  plain.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      plain += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        plain += ' ';
        break;
      case 'n':
        plain += '\n';
        break;
      case 't':
        plain += '\t';
        break;
      case 'r':
        plain += '\r';
        break;
      case '\\':
        plain += '\\';
        break;
      default:
        // Not a string escape: left for the Exec splitter.
        plain += '\\';
        plain += value[i];
    }
  }
  return plain;
}

std::vector<std::string> splitExecCommandLine(std::string_view commandLine,
                                              const std::vector<std::string>& files) {
  std::vector<std::string> argv;
  std::string current;
  // Kept apart from whether current is empty, so that "" still yields an empty argument.
  bool inArgument = false;
  bool quoted = false;

  auto finish = [&] {
    if (inArgument) argv.push_back(std::move(current));
    current.clear();
    inArgument = false;
  };

  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    if (quoted) {
      if (c == '"') {
        // The closing quote does not end the argument: "a b"c gives the single argument a bc.
        quoted = false;
      } else if (c == '\\' && i + 1 < commandLine.size() &&
                 std::string_view("\"`$\\").find(commandLine[i + 1]) != std::string_view::npos) {
        current += commandLine[++i];
      } else if (c == '%' && i + 1 < commandLine.size() && commandLine[i + 1] == '%') {
        // Inside quotes only %% is special; a quoted "%F" stays as text and takes no files.
        current += '%';
        ++i;
      } else {
        current += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n') {
      finish();
    } else if (c == '"') {
      quoted = true;
      inArgument = true;
    } else if (c == '%' && i + 1 < commandLine.size()) {
      const char code = commandLine[++i];
      if (code == '%') {
        current += '%';
        inArgument = true;
      } else if (code == 'F' || code == 'U') {
        // Ends what came before, so each file is an argument of its own: x%F with files a and b
        // gives x, a, b. Without files it adds nothing.
        finish();
        argv.insert(argv.end(), files.begin(), files.end());
      } else if (code == 'f' || code == 'u') {
        // Without files, a %f standing alone leaves no argument at all, not an empty one.
        if (!files.empty()) {
          current += files.front();
          inArgument = true;
        }
      }
      // Any other code is deprecated or names something this program does not use.
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (quoted) throw std::invalid_argument("Unterminated quote in a desktop entry command line");
  finish();
  return argv;
}

std::string formatDesktopEntry(const DesktopEntryKeys& keys) {
  std::string text(kDesktopEntryGroup);
  text += '\n';
  for (const auto& [key, value] : keys) {
    text += key;
    text += '=';
    text += escapeDesktopValue(value);
    text += '\n';
  }
  return text;
}

std::map<std::string, std::string> parseDesktopEntry(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool inGroup = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final line break the rest of the text is the last line, and the emptied view ends
    // the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      inGroup = line == kDesktopEntryGroup;
      continue;
    }
    if (!inGroup) continue;
    // Splits at the first equals sign, so a value may hold more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    if (key.find('[') != std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A key given twice keeps its last value.
    keys[std::string(key)] = unescapeDesktopValue(value);
  }
  return keys;
}

}  // namespace zt::platform::os
