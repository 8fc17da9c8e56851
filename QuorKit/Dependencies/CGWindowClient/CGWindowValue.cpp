/*
 * Converts an untyped window dictionary into a CGWindowValue, and gives that value equality and a
 * hash. Conversion is all or nothing for the required keys, while a missing or mistyped optional
 * key only leaves its field empty. Equality and hash cover the same fields and must change
 * together, because equal values have to hash alike in unordered containers.
 */
#include "QuorKit/Dependencies/CGWindowClient/CGWindowValue.h"

#include "Platform/Foundation/Hashing.h"

#include "QuorKit/Dependencies/AnyNumber.h"

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

namespace QuorKit {

namespace {

// A missing key and a number that does not convert exactly both give nullopt, so the caller cannot
// tell them apart.
template <class Target>
std::optional<Target> required(const WindowInfoDictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return exactNumber<Target>(it->second);
}

// The pointer form of any_cast needs the exact stored type and converts nothing. An int 1 under
// kCGWindowIsOnscreen, or a const char* under kCGWindowName, therefore reads as absent.
template <class T>
std::optional<T> optionalOf(const WindowInfoDictionary& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (auto* p = std::any_cast<T>(&it->second)) return *p;
  return std::nullopt;
}

// The nested value must be exactly a WindowBoundsDictionary holding all four numbers; there is no
// default for a missing side.
std::optional<CGRect> boundsOf(const WindowInfoDictionary& info) {
  auto it = info.find(kCGWindowBounds);
  if (it == info.end()) return std::nullopt;
  auto* dict = std::any_cast<WindowBoundsDictionary>(&it->second);
  if (!dict) return std::nullopt;
  auto get = [&](const char* k) -> std::optional<double> {
    auto e = dict->find(k);
    return e == dict->end() ? std::nullopt : exactNumber<double>(e->second);
  };
  auto x = get("X"), y = get("Y"), w = get("Width"), h = get("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  return CGRect{{*x, *y}, {*w, *h}};
}

template <class T>
void combineOptional(std::size_t& seed, const std::optional<T>& v) {
  // Presence is mixed in before the value, so an absent name and an empty one feed different input
  // to the hash.
  platform::hashCombine(seed, v ? 1 : 0);
  if (v) platform::hashCombine(seed, std::hash<T>{}(*v));
}

// +0.0 and -0.0 are equal and must hash alike.
std::size_t hashDouble(double d) {
  return std::hash<double>{}(d == 0 ? 0.0 : d);
}

}  // namespace

std::optional<CGWindowValue> CGWindowValue::init(const WindowInfoDictionary& info) {
  CGWindowValue v;
  auto number = required<std::uint32_t>(info, kCGWindowNumber);
  // These checks test presence, not value: a window number, layer or alpha of 0 is accepted.
  if (!number) return std::nullopt;
  auto storeType = required<std::int64_t>(info, kCGWindowStoreType);
  if (!storeType) return std::nullopt;
  auto layer = required<std::int32_t>(info, kCGWindowLayer);
  if (!layer) return std::nullopt;
  auto bounds = boundsOf(info);
  if (!bounds) return std::nullopt;
  auto sharing = required<std::int64_t>(info, kCGWindowSharingState);
  if (!sharing) return std::nullopt;
  auto alpha = required<double>(info, kCGWindowAlpha);
  if (!alpha) return std::nullopt;
  auto pid = required<std::int32_t>(info, kCGWindowOwnerPID);
  if (!pid) return std::nullopt;
  auto memory = required<std::int64_t>(info, kCGWindowMemoryUsage);
  if (!memory) return std::nullopt;
  v.number = *number;
  v.storeType = *storeType;
  v.layer = *layer;
  v.bounds = *bounds;
  v.sharingState = *sharing;
  v.alpha = *alpha;
  v.ownerPID = *pid;
  v.memoryUsage = *memory;
  // From here on nothing can reject the entry.
  v.ownerName = optionalOf<std::string>(info, kCGWindowOwnerName);
  v.name = optionalOf<std::string>(info, kCGWindowName);
  v.isOnscreen = optionalOf<bool>(info, kCGWindowIsOnscreen);
  v.backingLocationVideoMemory = optionalOf<bool>(info, kCGWindowBackingLocationVideoMemory);
  return v;
}

// The doubles compare with ==, so a value whose alpha is NaN is not equal even to itself.
bool operator==(const CGWindowValue& a, const CGWindowValue& b) {
  return a.number == b.number && a.storeType == b.storeType && a.layer == b.layer &&
         CGRectEqualToRect(a.bounds, b.bounds) && a.sharingState == b.sharingState &&
         a.alpha == b.alpha && a.ownerPID == b.ownerPID && a.memoryUsage == b.memoryUsage &&
         a.ownerName == b.ownerName && a.name == b.name && a.isOnscreen == b.isOnscreen &&
         a.backingLocationVideoMemory == b.backingLocationVideoMemory;
}

std::size_t CGWindowValueHash::operator()(const CGWindowValue& v) const {
  std::size_t seed = 0;
  platform::hashCombine(seed, v.number);
  platform::hashCombine(seed, std::hash<std::int64_t>{}(v.storeType));
  platform::hashCombine(seed, std::hash<std::int32_t>{}(v.layer));
  // Rectangles that are equal once standardized must hash alike. For example, origin (10, 10) with
  // size (-5, 5) becomes origin (5, 10) with size (5, 5) before its numbers are mixed in.
  const CGRect r = CGRectStandardize(v.bounds);
  platform::hashCombine(seed, hashDouble(r.origin.x));
  platform::hashCombine(seed, hashDouble(r.origin.y));
  platform::hashCombine(seed, hashDouble(r.size.width));
  platform::hashCombine(seed, hashDouble(r.size.height));
  platform::hashCombine(seed, std::hash<std::int64_t>{}(v.sharingState));
  platform::hashCombine(seed, hashDouble(v.alpha));
  platform::hashCombine(seed, std::hash<std::int32_t>{}(v.ownerPID));
  platform::hashCombine(seed, std::hash<std::int64_t>{}(v.memoryUsage));
  combineOptional(seed, v.ownerName);
  combineOptional(seed, v.name);
  combineOptional(seed, v.isOnscreen);
  combineOptional(seed, v.backingLocationVideoMemory);
  return seed;
}

}  // namespace QuorKit
