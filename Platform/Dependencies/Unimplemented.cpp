/*
 * Formats the report text for an unimplemented operation and extracts the part of its name after
 * the last dot.
 */
#include "Platform/Dependencies/Unimplemented.h"

namespace platform::detail {

std::string unimplementedMessage(std::string_view name) {
  return "Unimplemented: '" + std::string(name) + "'";
}

std::string operationName(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name without a dot is returned whole.
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

}  // namespace platform::detail
