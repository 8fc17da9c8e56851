/*
 * Builds the text of a desktop entry from a name and an argument vector. autostartEntry joins the
 * arguments with execLine, which quotes each one, and only then escapes the joined line as a
 * key-file value. A reader undoes the two layers in the opposite order, so they must not be
 * swapped.
 */
#include "Platform/Files/DesktopEntry.h"

namespace platform::files {

namespace {

// The characters that force quoting, from the freedesktop Desktop Entry rules for the Exec key.
constexpr std::string_view kReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

}  // namespace

std::string quoteExecArgument(std::string_view argument) {
  const bool needsQuotes = argument.empty() ||
                           argument.find_first_of(kReservedCharacters) != std::string_view::npos ||
                           argument.front() == '=';
  std::string out;
  if (needsQuotes) out.push_back('"');
  for (char c : argument) {
    // Doubling does not depend on quoting: 50% has no reserved character and becomes 50%% without
    // quotes.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needsQuotes && kEscapedInQuotes.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  if (needsQuotes) out.push_back('"');
  return out;
}

std::string execLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    // An empty first argument has already added a pair of quotes, so the line is empty only before
    // the first argument.
    if (!line.empty()) line.push_back(' ');
    line += quoteExecArgument(argument);
  }
  return line;
}

std::string escapeKeyFileValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Leading white space of a value is dropped by parsers unless escaped.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string autostartEntry(std::string_view name, const std::vector<std::string>& arguments) {
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + escapeKeyFileValue(name) + "\n";
  // The argument a\b is quoted to "a\\b", and the second layer doubles both backslashes, giving
  // "a\\\\b" in the file.
  text += "Exec=" + escapeKeyFileValue(execLine(arguments)) + "\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  text += "NoDisplay=true\n";
  return text;
}

}  // namespace platform::files
