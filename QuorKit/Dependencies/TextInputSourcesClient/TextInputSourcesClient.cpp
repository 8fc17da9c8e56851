/*
 * Presents XKB layouts as input sources that can be listed, filtered, queried and selected. Each
 * source holds a copy of one layout, while the current group is read from the X server whenever it
 * is needed. Listing and property queries share one lookup, so a filter sees the same values as a
 * caller. Because a copy can outlive a change of layouts, selection matches by identifier and not
 * by the stored group.
 */
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"

#include <algorithm>
#include <mutex>

#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"

namespace QuorKit {

namespace {

// A snapshot of one layout; whether it is selected is read when asked.
class XkbInputSource final : public InputSource {
 public:
  explicit XkbInputSource(xkb::Layout layout) : layout(std::move(layout)) {}
  xkb::Layout layout;

  // Compiled once per source, on first use: compiling takes milliseconds.
  KeyLayoutDataRef layoutData() const {
    std::call_once(compiled_, [this] {
      // A failed compile leaves data_ null for the life of this source, since the flag is spent
      // and later calls do not retry. The group is 0 because the keymap is built from this layout
      // alone, whatever its group on the server.
      if (auto keymap = xkb::compileKeymap(layout)) {
        data_ = std::make_shared<const KeyLayoutData>(KeyLayoutData{std::move(keymap), 0});
      }
    });
    return data_;
  }

 private:
  mutable std::once_flag compiled_;
  mutable KeyLayoutDataRef data_;
};

std::optional<InputSourcePropertyValue> property(const XkbInputSource& source,
                                                 const InputSourcePropertyKey& key) {
  const auto& layout = source.layout;
  if (key == kTISPropertyUnicodeKeyLayoutData) {
    auto data = source.layoutData();
    // A failed compile is reported as no property, so callers never get a variant that holds a
    // null pointer.
    if (!data) return std::nullopt;
    return data;
  }
  if (key == kTISPropertyInputSourceIsASCIICapable) {
    const auto data = source.layoutData();
    // Here a failed compile gives false, not a missing value, so a filter for false still matches
    // the layout.
    return data && xkb::typesLatinLetters(data->keymap.get(), data->group);
  }
  // Group -1 marks a layout that is installed but not enabled; enabled ones have their server
  // group, from 0 up.
  const bool enabled = layout.group >= 0;
  if (key == kTISPropertyInputSourceID) return xkb::sourceId(layout);
  if (key == kTISPropertyLocalizedName) return layout.name;
  if (key == kTISPropertyInputSourceCategory) return kTISCategoryKeyboardInputSource;
  if (key == kTISPropertyInputSourceType) return kTISTypeKeyboardLayout;
  if (key == kTISPropertyInputSourceIsEnabled) return enabled;
  if (key == kTISPropertyInputSourceIsSelectCapable) return enabled;
  if (key == kTISPropertyInputSourceIsSelected) {
    // This asks the server on each query, so the answer can change during the life of one source,
    // and filtering a list by it costs one read per layout tested.
    const auto keyboard = xkb::readKeyboard();
    return enabled && keyboard && keyboard->currentGroup == layout.group;
  }
  // Keys not handled above, such as kTISPropertyInputSourceLanguages, have no value, and a filter
  // that names one matches nothing.
  return std::nullopt;
}

bool matches(const XkbInputSource& source, const std::optional<InputSourceFilter>& filter) {
  if (!filter) return true;
  // An empty filter matches everything, just as an absent one does. Layout data compares by
  // pointer, so it equals only the very object that the same source returned.
  return std::all_of(filter->begin(), filter->end(), [&](const auto& entry) {
    const auto value = property(source, entry.first);
    return value && *value == entry.second;
  });
}

}  // namespace

std::optional<InputSourcePropertyValue> TextInputSourcesClientLive::getInputSourceProperty(
    const InputSourceRef& source, const InputSourcePropertyKey& key) {
  // The cast gives null both for a null source and for a source of another kind, such as the
  // mock's.
  const auto* xkbSource = dynamic_cast<const XkbInputSource*>(source.get());
  if (!xkbSource) return std::nullopt;
  return property(*xkbSource, key);
}

std::optional<std::vector<InputSourceRef>> TextInputSourcesClientLive::createInputSourceList(
    const std::optional<InputSourceFilter>& filter, bool includeAllInstalled) {
  const auto keyboard = xkb::readKeyboard();
  if (!keyboard) return std::nullopt;
  auto layouts = keyboard->layouts;
  if (includeAllInstalled) {
    for (auto& installed : xkb::installedLayouts()) {
      // Enabled layouts come first and win over their installed twins, which keeps their real
      // group. The list grows during the loop, so a repeated installed layout is dropped as well.
      const bool enabled = std::any_of(layouts.begin(), layouts.end(), [&](const auto& layout) {
        return xkb::sourceId(layout) == xkb::sourceId(installed);
      });
      if (!enabled) layouts.push_back(std::move(installed));
    }
  }
  std::vector<InputSourceRef> sources;
  for (auto& layout : layouts) {
    auto source = std::make_shared<XkbInputSource>(std::move(layout));
    // The filter runs on the finished source, so a keymap compiled for the test stays cached in
    // the source that is returned.
    if (matches(*source, filter)) sources.push_back(std::move(source));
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
  // If a source was made as group 1 and its layout is now group 0, group 0 is locked. A source
  // made as not enabled can be selected too, once its layout has been enabled.
  for (const auto& layout : keyboard->layouts) {
    if (xkb::sourceId(layout) == id) {
      return xkb::lockGroup(layout.group) ? kInputSourceNoErr : kInputSourceNotAvailable;
    }
  }
  return kInputSourceNotAvailable;
}

InputSourceRef TextInputSourcesClientLive::sourceForLayout(std::string layout, std::string variant,
                                                           int group) {
  // The name is copied first because layout is moved from below; the layout code doubles as the
  // display name.
  auto name = layout;
  return std::make_shared<XkbInputSource>(
      xkb::Layout{std::move(layout), std::move(variant), std::move(name), group});
}

std::shared_ptr<TextInputSourcesClientProtocol> TextInputSourcesClientKey::liveValue() {
  static const auto value = std::make_shared<TextInputSourcesClientLive>();
  return value;
}

std::shared_ptr<TextInputSourcesClientProtocol> TextInputSourcesClientKey::testValue() {
  // The mock lives as long as the program, so handlers set by one test stay in place for the next
  // unless they are reset.
  static const auto mock = std::make_shared<TextInputSourcesClientMock>();
  return mock;
}

}  // namespace QuorKit
