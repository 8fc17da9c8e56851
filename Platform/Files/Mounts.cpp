/*
 * Finds the mount of a device by scanning /proc/self/mountinfo. mountOf reads line by line and
 * skips the lines that parseMountInfoLine rejects. That function splits the line first and decodes
 * octal escapes afterwards, so a space inside a path cannot split a field.
 */
#include "Platform/Files/Mounts.h"

#include <charconv>
#include <fstream>
#include <vector>

namespace platform::files {

namespace {

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string_view::npos) {
        // For \040 this is 0 << 6 | 4 << 3 | 0, which is 32, a space.
        out.push_back(static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) |
                                        (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < line.size()) {
    const auto end = line.find(' ', start);
    const auto word =
        line.substr(start, end == std::string_view::npos ? line.size() - start : end - start);
    if (!word.empty()) out.push_back(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool parseNumber(std::string_view text, std::uint32_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits must fill the whole text: 12x stops at x and is refused, as is an empty text.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<MountEntry> parseMountInfoLine(std::string_view line) {
  // id parent major:minor root mount-point options [optional fields...] - type source options
  const auto fields = words(line);
  // Six fixed fields, the separator and three fields after it make the least count of ten.
  if (fields.size() < 10) return std::nullopt;
  // Optional fields vary in number, so later ones are counted from the separator: with one
  // optional field it is at index 7, the type at 8 and the source at 9.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") ++separator;
  if (separator + 2 >= fields.size()) return std::nullopt;
  const auto device = fields[2];
  const auto colon = device.find(':');
  MountEntry entry;
  if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major) ||
      !parseNumber(device.substr(colon + 1), entry.minor)) {
    return std::nullopt;
  }
  entry.mountPoint = unescape(fields[4]);
  entry.type = unescape(fields[separator + 1]);
  entry.source = unescape(fields[separator + 2]);
  return entry;
}

std::optional<MountEntry> mountOf(std::uint32_t major, std::uint32_t minor,
                                  const std::filesystem::path& mountPoint) {
  // If the file cannot be opened, the loop does not run and the result is none.
  std::ifstream in("/proc/self/mountinfo");
  std::optional<MountEntry> there, elsewhere;
  for (std::string line; std::getline(in, line);) {
    auto entry = parseMountInfoLine(line);
    if (!entry || entry->major != major || entry->minor != minor) continue;
    if (entry->mountPoint == mountPoint) {
      there = std::move(entry);
    } else {
      elsewhere = std::move(entry);
    }
  }
  return there ? there : elsewhere;
}

}  // namespace platform::files
