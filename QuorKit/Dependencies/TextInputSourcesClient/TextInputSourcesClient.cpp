#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"

#include <algorithm>

#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"

namespace QuorKit {

namespace {

// A snapshot of one layout; whether it is selected is read when asked.
class XkbInputSource final : public InputSource {
 public:
  explicit XkbInputSource(xkb::Layout layout) : layout(std::move(layout)) {}
  xkb::Layout layout;
};

std::optional<InputSourcePropertyValue> property(const xkb::Layout& layout,
                                                 const InputSourcePropertyKey& key) {
  const bool enabled = layout.group >= 0;
  if (key == kTISPropertyInputSourceID) return xkb::sourceId(layout);
  if (key == kTISPropertyLocalizedName) return layout.name;
  if (key == kTISPropertyInputSourceCategory) return kTISCategoryKeyboardInputSource;
  if (key == kTISPropertyInputSourceType) return kTISTypeKeyboardLayout;
  if (key == kTISPropertyInputSourceIsEnabled) return enabled;
  if (key == kTISPropertyInputSourceIsSelectCapable) return enabled;
  if (key == kTISPropertyInputSourceIsSelected) {
    const auto keyboard = xkb::readKeyboard();
    return enabled && keyboard && keyboard->currentGroup == layout.group;
  }
  return std::nullopt;
}

bool matches(const xkb::Layout& layout, const std::optional<InputSourceFilter>& filter) {
  if (!filter) return true;
  return std::all_of(filter->begin(), filter->end(), [&](const auto& entry) {
    const auto value = property(layout, entry.first);
    return value && *value == entry.second;
  });
}

}  // namespace

std::optional<InputSourcePropertyValue> TextInputSourcesClientLive::getInputSourceProperty(
    const InputSourceRef& source, const InputSourcePropertyKey& key) {
  const auto* xkbSource = dynamic_cast<const XkbInputSource*>(source.get());
  if (!xkbSource) return std::nullopt;
  return property(xkbSource->layout, key);
}

std::optional<std::vector<InputSourceRef>> TextInputSourcesClientLive::createInputSourceList(
    const std::optional<InputSourceFilter>& filter, bool includeAllInstalled) {
  const auto keyboard = xkb::readKeyboard();
  if (!keyboard) return std::nullopt;
  auto layouts = keyboard->layouts;
  if (includeAllInstalled) {
    for (auto& installed : xkb::installedLayouts()) {
      const bool enabled = std::any_of(layouts.begin(), layouts.end(), [&](const auto& layout) {
        return xkb::sourceId(layout) == xkb::sourceId(installed);
      });
      if (!enabled) layouts.push_back(std::move(installed));
    }
  }
  std::vector<InputSourceRef> sources;
  for (auto& layout : layouts) {
    if (matches(layout, filter)) sources.push_back(std::make_shared<XkbInputSource>(std::move(layout)));
  }
  return sources;
}

InputSourceRef TextInputSourcesClientLive::copyCurrentKeyboardInputSource() {
  const auto keyboard = xkb::readKeyboard();
  if (!keyboard) return nullptr;
  for (const auto& layout : keyboard->layouts) {
    if (layout.group == keyboard->currentGroup) return std::make_shared<XkbInputSource>(layout);
  }
  return nullptr;
}

std::int32_t TextInputSourcesClientLive::selectInputSource(const InputSourceRef& source) {
  const auto* xkbSource = dynamic_cast<const XkbInputSource*>(source.get());
  if (!xkbSource) return kInputSourceParamErr;
  const auto keyboard = xkb::readKeyboard();
  if (!keyboard) return kInputSourceNotAvailable;
  // Groups are renumbered when the layouts change: find the source by its identifier now.
  const auto id = xkb::sourceId(xkbSource->layout);
  for (const auto& layout : keyboard->layouts) {
    if (xkb::sourceId(layout) == id) {
      return xkb::lockGroup(layout.group) ? kInputSourceNoErr : kInputSourceNotAvailable;
    }
  }
  return kInputSourceNotAvailable;
}

std::shared_ptr<TextInputSourcesClientProtocol> TextInputSourcesClientKey::liveValue() {
  static const auto value = std::make_shared<TextInputSourcesClientLive>();
  return value;
}

std::shared_ptr<TextInputSourcesClientProtocol> TextInputSourcesClientKey::testValue() {
  static const auto mock = std::make_shared<TextInputSourcesClientMock>();
  return mock;
}

}  // namespace QuorKit
