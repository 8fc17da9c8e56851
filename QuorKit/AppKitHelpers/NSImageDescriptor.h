#pragma once

#include <QIcon>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace QuorKit {

// The icon of a client's image: the first of its theme names that the icon theme has.
QIcon qIcon(const NSImage& image);

// Where an image comes from, without the image: state can hold, compare and hash it, and a view
// makes the image when it draws. Content types are MIME type names.
class NSImageDescriptor final {
 public:
  struct Name {
    std::string name;  // a Qt resource, ":/<name>"
  };
  struct SystemSymbol {
    std::string name;
    std::optional<std::string> accessibilityDescription;
  };
  struct ContentType {
    std::string type;
  };
  struct Path {
    std::string path;
  };
  using Value = std::variant<Name, SystemSymbol, ContentType, Path>;

  NSImageDescriptor(Value value) : value_(std::move(value)) {}  // NOLINT: a value type
  const Value& value() const { return value_; }

  // Made anew on every call; the workspace serves content types and paths.
  std::optional<QIcon> image(const NSWorkspaceClient& workspace) const;

  // Strings compare as Unicode text: canonically equivalent spellings are equal.
  friend bool operator==(const NSImageDescriptor& a, const NSImageDescriptor& b);
  std::size_t hash() const;

 private:
  Value value_;
};

}  // namespace QuorKit

template <>
struct std::hash<QuorKit::NSImageDescriptor> {
  std::size_t operator()(const QuorKit::NSImageDescriptor& d) const noexcept { return d.hash(); }
};
