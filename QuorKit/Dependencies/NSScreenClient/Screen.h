#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "QuorKit/Dependencies/Geometry.h"

class QScreen;

namespace QuorKit {

// The values of a device description, keyed by their names ("NSDeviceResolution", ...). Sizes
// are CGSize, names std::string, numbers any arithmetic type.
using DeviceDescriptionDictionary = std::map<std::string, std::any>;

// What a device description exposes besides the display identifier: equality and six
// read-only properties.
template <class T>
concept DeviceDescriptionProtocol = std::equality_comparable<T> && requires(const T& d) {
  { d.resolution } -> std::convertible_to<std::optional<CGSize>>;
  { d.colorSpaceName } -> std::convertible_to<std::optional<std::string>>;
  { d.bitsPerSample } -> std::convertible_to<std::optional<std::int64_t>>;
  { d.isScreen } -> std::convertible_to<bool>;
  { d.isPrinter } -> std::convertible_to<bool>;
  { d.size } -> std::convertible_to<std::optional<CGSize>>;
};

struct ScreenDeviceDescription {
  std::optional<CGSize> resolution;
  std::optional<std::string> colorSpaceName;
  std::optional<std::int64_t> bitsPerSample;
  bool isScreen = false;
  bool isPrinter = false;
  std::optional<CGSize> size;
  std::optional<std::uint32_t> cgDirectDisplayID;

  // Reads the seven keys; an absent key or a value of another type gives an absent field (the
  // two flags test only whether their key is present). Never fails.
  static ScreenDeviceDescription init(const DeviceDescriptionDictionary& deviceDescription);

  friend bool operator==(const ScreenDeviceDescription&, const ScreenDeviceDescription&) = default;
};
static_assert(DeviceDescriptionProtocol<ScreenDeviceDescription>);

// A copied screen, in the program's coordinate space (see ScreenSpace.h).
struct Screen {
  std::int32_t depth = 0;
  CGRect frame;
  std::string localizedName;
  double backingScaleFactor = 1;
  CGRect visibleFrame;
  std::optional<CGRect> auxiliaryTopLeftArea;
  std::optional<CGRect> auxiliaryTopRightArea;
  double maximumPotentialExtendedDynamicRangeColorComponentValue = 1;
  double maximumExtendedDynamicRangeColorComponentValue = 1;
  double maximumReferenceExtendedDynamicRangeColorComponentValue = 0;
  std::int64_t maximumFramesPerSecond = 0;
  double minimumRefreshInterval = 0;
  double maximumRefreshInterval = 0;
  double displayUpdateGranularity = 0;
  double lastDisplayUpdateTimestamp = 0;
  ScreenDeviceDescription deviceDescription;

  std::optional<std::uint32_t> displayID() const { return deviceDescription.cgDirectDisplayID; }

  // Copies a Qt screen, its rectangles turned into the program's space.
  static Screen init(const QScreen& screen);

  // Rectangles compare as CGRectEqualToRect does; floating-point fields by IEEE equality.
  friend bool operator==(const Screen& a, const Screen& b);
};

// Window depth codes: 8 bits per sample and 16 bits per sample, RGB.
inline constexpr std::int32_t kWindowDepthTwentyfourBitRGB = 0x208;
inline constexpr std::int32_t kWindowDepthSixtyfourBitRGB = 0x210;

}  // namespace QuorKit
