/*
 * Defines the value that stands for a layout in the picker and the service, with equality,
 * printing and hashing that all use both of its fields.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace QuorKitPrivate {

// One enabled keyboard layout: its input-source ID ("xkb:de+nodeadkeys") and its name.
struct InputSource {
  std::string id;
  std::string name;
  const std::string& description() const { return name; }
  friend bool operator==(const InputSource&, const InputSource&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const InputSource& s) {
  return os << s.id << " (" << s.name << ")";
}

}  // namespace QuorKitPrivate

template <>
struct std::hash<QuorKitPrivate::InputSource> {
  std::size_t operator()(const QuorKitPrivate::InputSource& s) const noexcept {
    // The shift keeps the two hashes from cancelling to zero when the ID and the name are the same
    // text.
    return std::hash<std::string>{}(s.id) ^ (std::hash<std::string>{}(s.name) << 1);
  }
};
