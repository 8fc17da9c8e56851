#include "Packages/TavrelCLICore/Internal/CLIOutput.h"

#include <charconv>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "Platform/Foundation/Unicode.h"

namespace TavrelCLICore {

namespace {

// Written straight into the text: building a JSON document and serialising it cost a tenth of a
// whole listing of a menu bar of a few hundred items.
// `text` is valid UTF-8 (checkJSONText).
void appendString(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendMember(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out += ",\"";
  out += key;
  out += "\":";
  appendString(out, *value);
}

}  // namespace

void checkJSONText(const CLIOutput& output) {
  const auto check = [](std::string_view text) {
    if (!platform::unicode::isValidUTF8(text))
      throw std::invalid_argument("a menu text is not valid UTF-8");
  };
  const auto checkMember = [&](const std::optional<std::string>& value) {
    if (value) check(*value);
  };
  for (const CLIItem& item : output.items) {
    check(item.title);
    for (const std::string& component : item.path) check(component);
    checkMember(item.shortcut);
    checkMember(item.mark);
    checkMember(item.bundleId);
  }
}

void writeJSON(std::ostream& stream, const CLIOutput& output) {
  // Nothing is written unless all of it can be.
  checkJSONText(output);
  // Keys in the order readers see them documented. Written in pieces: a menu of tens of
  // thousands of long titles is tens of megabytes of text.
  constexpr std::size_t kChunkBytes = 64 * 1024;
  std::string out = "{\"items\":[";
  out.reserve(2 * kChunkBytes);
  for (std::size_t i = 0; i < output.items.size(); ++i) {
    const CLIItem& item = output.items[i];
    if (i > 0) out += ',';
    out += "{\"title\":";
    appendString(out, item.title);
    out += ",\"path\":[";
    for (std::size_t k = 0; k < item.path.size(); ++k) {
      if (k > 0) out += ',';
      appendString(out, item.path[k]);
    }
    out += "],\"indices\":[";
    for (std::size_t k = 0; k < item.indices.size(); ++k) {
      if (k > 0) out += ',';
      char digits[16];
      const auto written = std::to_chars(digits, digits + sizeof digits, item.indices[k]);
      out.append(digits, written.ptr);
    }
    out += ']';
    appendMember(out, "shortcut", item.shortcut);
    appendMember(out, "mark", item.mark);
    appendMember(out, "bundle_id", item.bundleId);
    out += '}';
    if (out.size() >= kChunkBytes) {
      stream.write(out.data(), static_cast<std::streamsize>(out.size()));
      out.clear();
    }
  }
  out += "]}";
  stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

std::string encodeJSON(const CLIOutput& output) {
  std::ostringstream text;
  writeJSON(text, output);
  return std::move(text).str();
}

}  // namespace TavrelCLICore
