#pragma once

#include <any>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace QuorKit {

// The number held by `value` as `Target`, only when `Target` holds it exactly (any number for a
// floating-point target). Values that are not numbers give nothing.
template <class Target>
std::optional<Target> exactNumber(const std::any& value) {
  auto convert = [](auto n) -> std::optional<Target> {
    using N = decltype(n);
    if constexpr (std::is_floating_point_v<Target>) {
      return static_cast<Target>(n);
    } else if constexpr (std::is_floating_point_v<N>) {
      if (!std::isfinite(n) || std::trunc(n) != n) return std::nullopt;
      // Compare in long double: the limits of 64-bit integers are not all doubles.
      const long double d = n;
      if (d < static_cast<long double>(std::numeric_limits<Target>::min()) ||
          d > static_cast<long double>(std::numeric_limits<Target>::max()))
        return std::nullopt;
      return static_cast<Target>(n);
    } else {
      if (!std::in_range<Target>(n)) return std::nullopt;
      return static_cast<Target>(n);
    }
  };
  if (auto* p = std::any_cast<int>(&value)) return convert(*p);
  if (auto* p = std::any_cast<long>(&value)) return convert(*p);
  if (auto* p = std::any_cast<long long>(&value)) return convert(*p);
  if (auto* p = std::any_cast<unsigned>(&value)) return convert(*p);
  if (auto* p = std::any_cast<unsigned long>(&value)) return convert(*p);
  if (auto* p = std::any_cast<unsigned long long>(&value)) return convert(*p);
  if (auto* p = std::any_cast<short>(&value)) return convert(*p);
  if (auto* p = std::any_cast<unsigned short>(&value)) return convert(*p);
  if (auto* p = std::any_cast<double>(&value)) return convert(*p);
  if (auto* p = std::any_cast<float>(&value)) return convert(*p);
  return std::nullopt;
}

}  // namespace QuorKit
