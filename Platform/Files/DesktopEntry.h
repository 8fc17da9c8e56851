#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// The two layers of escaping that an Exec value of a desktop entry needs. First each argument is
// quoted by the freedesktop Desktop Entry rules for Exec (an argument holding a reserved
// character goes in double quotes, with ", `, $ and \ escaped by a backslash; a literal % becomes
// %%); then the whole line is escaped as a key-file string value (\ becomes \\, and newline, tab,
// carriage return and a leading space their escape sequences). A parser that undoes both layers
// gets the argument vector back unchanged, so a path can never add arguments or field codes.
std::string quoteExecArgument(std::string_view argument);
std::string execLine(const std::vector<std::string>& arguments);
std::string escapeKeyFileValue(std::string_view value);

// A minimal XDG autostart entry that starts `arguments`. `name` goes through escapeKeyFileValue.
std::string autostartEntry(std::string_view name, const std::vector<std::string>& arguments);

}  // namespace platform::files
