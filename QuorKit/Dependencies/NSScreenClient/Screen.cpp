/*
 * Copies a QScreen into a Screen value and compares such values. Screen::init turns the rectangles
 * into the program's space, writes the device facts into a dictionary and reads them back through
 * ScreenDeviceDescription::init, so there is a single way from keys to fields. The helpers take a
 * value out of a std::any only when its type fits and leave the field empty otherwise.
 */
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSizeF>
#include <cmath>
#include <limits>
#include <type_traits>

#include "QuorKit/Dependencies/AnyNumber.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"

namespace QuorKit {

namespace {

// The pointer form of any_cast gives null on another type instead of throwing, which is what keeps
// the reading of a description from failing.
std::optional<CGSize> sizeValue(const std::any& v) {
  if (const auto* s = std::any_cast<CGSize>(&v)) return *s;
  if (const auto* s = std::any_cast<QSizeF>(&v)) return CGSize{s->width(), s->height()};
  return std::nullopt;
}

std::optional<std::string> stringValue(const std::any& v) {
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  return std::nullopt;
}

// The result points into the dictionary, so it must not outlive the entry.
const std::any* find(const DeviceDescriptionDictionary& d, const char* key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

// Two absent areas are equal and an absent one differs from a present one; the dereference happens
// only when both are present.
bool equalRects(const std::optional<CGRect>& a, const std::optional<CGRect>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || CGRectEqualToRect(*a, *b);
}

// A display identifier that stays the same for one output across runs: its name hashed (FNV-1a).
std::uint32_t displayIdentifier(const QString& name) {
  std::uint32_t h = 2166136261u;
  for (char c : name.toStdString()) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // change the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  // Zero is never given as an identifier: a hash of 0 becomes 1.
  return h == 0 ? 1 : h;
}

}  // namespace

ScreenDeviceDescription ScreenDeviceDescription::init(const DeviceDescriptionDictionary& d) {
  ScreenDeviceDescription out;
  if (auto* v = find(d, "NSDeviceResolution")) out.resolution = sizeValue(*v);
  if (auto* v = find(d, "NSDeviceColorSpaceName")) out.colorSpaceName = stringValue(*v);
  if (auto* v = find(d, "NSDeviceBitsPerSample")) out.bitsPerSample = exactNumber<std::int64_t>(*v);
  // Only presence counts, so even an entry holding "NO" sets the flag.
  out.isScreen = find(d, "NSDeviceIsScreen") != nullptr;
  out.isPrinter = find(d, "NSDeviceIsPrinter") != nullptr;
  if (auto* v = find(d, "NSDeviceSize")) out.size = sizeValue(*v);
  if (auto* v = find(d, "NSScreenNumber")) out.cgDirectDisplayID = exactNumber<std::uint32_t>(*v);
  return out;
}

bool operator==(const Screen& a, const Screen& b) {
  return a.depth == b.depth && CGRectEqualToRect(a.frame, b.frame) &&
         a.localizedName == b.localizedName && a.backingScaleFactor == b.backingScaleFactor &&
         CGRectEqualToRect(a.visibleFrame, b.visibleFrame) &&
         equalRects(a.auxiliaryTopLeftArea, b.auxiliaryTopLeftArea) &&
         equalRects(a.auxiliaryTopRightArea, b.auxiliaryTopRightArea) &&
         a.maximumPotentialExtendedDynamicRangeColorComponentValue ==
             b.maximumPotentialExtendedDynamicRangeColorComponentValue &&
         a.maximumExtendedDynamicRangeColorComponentValue ==
             b.maximumExtendedDynamicRangeColorComponentValue &&
         a.maximumReferenceExtendedDynamicRangeColorComponentValue ==
             b.maximumReferenceExtendedDynamicRangeColorComponentValue &&
         a.maximumFramesPerSecond == b.maximumFramesPerSecond &&
         a.minimumRefreshInterval == b.minimumRefreshInterval &&
         a.maximumRefreshInterval == b.maximumRefreshInterval &&
         a.displayUpdateGranularity == b.displayUpdateGranularity &&
         a.lastDisplayUpdateTimestamp == b.lastDisplayUpdateTimestamp &&
         a.deviceDescription == b.deviceDescription;
}

Screen Screen::init(const QScreen& screen) {
  // Read once, so that both rectangles below are flipped around the same edge.
  const QRectF primary = primaryScreenGeometry();
  Screen s;
  // Depths of 24, 30 and 32 bits all take the first code; only a depth above 32 takes the other.
  s.depth = screen.depth() > 32 ? kWindowDepthSixtyfourBitRGB : kWindowDepthTwentyfourBitRGB;
  s.frame = toScreenSpace(QRectF(screen.geometry()), primary);
  s.localizedName = screen.name().toStdString();
  s.backingScaleFactor = screen.devicePixelRatio();
  s.visibleFrame = toScreenSpace(QRectF(screen.availableGeometry()), primary);
  // X11 screens have no notch areas and no extended dynamic range.
  const double rate = screen.refreshRate();
  // A rate of 59.94 Hz is rounded to 60 frames here, while the interval below keeps the exact
  // rate, about 0.01668 s.
  s.maximumFramesPerSecond = static_cast<std::int64_t>(std::lround(rate));
  // A rate of 0 gives an interval of 0 instead of a division by zero.
  s.minimumRefreshInterval = rate > 0 ? 1.0 / rate : 0;
  s.maximumRefreshInterval = s.minimumRefreshInterval;
  DeviceDescriptionDictionary d;
  d["NSDeviceResolution"] = CGSize{screen.logicalDotsPerInchX(), screen.logicalDotsPerInchY()};
  d["NSDeviceColorSpaceName"] = std::string("NSCalibratedRGBColorSpace");
  d["NSDeviceBitsPerSample"] = static_cast<std::int64_t>(screen.depth() > 32 ? 16 : 8);
  d["NSDeviceIsScreen"] = std::string("YES");
  d["NSDeviceSize"] = CGSize{s.frame.size.width, s.frame.size.height};
  d["NSScreenNumber"] = displayIdentifier(screen.name());
  s.deviceDescription = ScreenDeviceDescription::init(d);
  return s;
}

}  // namespace QuorKit
