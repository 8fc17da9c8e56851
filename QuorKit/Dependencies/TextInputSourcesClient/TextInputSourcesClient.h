#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct xkb_keymap;

namespace QuorKit {

// An input source handle: the live client hands out XKB layouts, the mock TextInputSourceMock.
class InputSource {
 public:
  virtual ~InputSource() = default;
};
using InputSourceRef = std::shared_ptr<InputSource>;

// Two mock sources differ by identity only.
class TextInputSourceMock final : public InputSource {};

// A layout's key translation data: a libxkbcommon keymap and the group in it, as
// keyTranslation::translate (UnicodeUtilitiesClient.h) takes them.
struct KeyLayoutData {
  std::shared_ptr<xkb_keymap> keymap;
  std::uint32_t group = 0;
};
using KeyLayoutDataRef = std::shared_ptr<const KeyLayoutData>;

using InputSourcePropertyKey = std::string;
using InputSourcePropertyValue =
    std::variant<bool, std::string, std::vector<std::string>, KeyLayoutDataRef>;
using InputSourceFilter = std::map<InputSourcePropertyKey, InputSourcePropertyValue>;

// clang-format off
inline const InputSourcePropertyKey kTISPropertyInputSourceID             = "TISPropertyInputSourceID";
inline const InputSourcePropertyKey kTISPropertyLocalizedName             = "TISPropertyLocalizedName";
inline const InputSourcePropertyKey kTISPropertyInputSourceCategory       = "TISPropertyInputSourceCategory";
inline const InputSourcePropertyKey kTISPropertyInputSourceType           = "TISPropertyInputSourceType";
inline const InputSourcePropertyKey kTISPropertyInputSourceIsEnabled      = "TISPropertyInputSourceIsEnabled";
inline const InputSourcePropertyKey kTISPropertyInputSourceIsSelectCapable = "TISPropertyInputSourceIsSelectCapable";
inline const InputSourcePropertyKey kTISPropertyInputSourceIsSelected     = "TISPropertyInputSourceIsSelected";
inline const InputSourcePropertyKey kTISPropertyInputSourceLanguages      = "TISPropertyInputSourceLanguages";
// True when the layout types every letter a-z without modifiers (see xkb::typesLatinLetters).
inline const InputSourcePropertyKey kTISPropertyInputSourceIsASCIICapable = "TISPropertyInputSourceIsASCIICapable";
// A KeyLayoutDataRef; none when xkeyboard-config cannot compile the layout.
inline const InputSourcePropertyKey kTISPropertyUnicodeKeyLayoutData      = "TISPropertyUnicodeKeyLayoutData";
inline const std::string kTISCategoryKeyboardInputSource = "TISCategoryKeyboardInputSource";
inline const std::string kTISTypeKeyboardLayout          = "TISTypeKeyboardLayout";
// Posted (in-process, see DistributedNotificationCenterClient) when XKB reports new layouts or
// a new group.
inline const std::string kTISNotifyEnabledKeyboardInputSourcesChanged  = "TISNotifyEnabledKeyboardInputSourcesChanged";
inline const std::string kTISNotifySelectedKeyboardInputSourceChanged  = "TISNotifySelectedKeyboardInputSourceChanged";
// Status codes of selectInputSource.
inline constexpr std::int32_t kInputSourceNoErr  = 0;
inline constexpr std::int32_t kInputSourceParamErr = -50;   // not a source of this client
inline constexpr std::int32_t kInputSourceNotAvailable = -25341;  // no X server, or not enabled
// clang-format on

// Keyboard input sources. Live: the XKB layouts of the X server's core keyboard, one source per
// group (the layouts set by setxkbmap or the desktop), selected by locking the group.
class TextInputSourcesClientProtocol {
 public:
  virtual ~TextInputSourcesClientProtocol() = default;
  virtual std::optional<InputSourcePropertyValue> getInputSourceProperty(
      const InputSourceRef& source, const InputSourcePropertyKey& key) = 0;
  // Sources whose every filtered property equals the filter's value; none without X server.
  virtual std::optional<std::vector<InputSourceRef>> createInputSourceList(
      const std::optional<InputSourceFilter>& filter, bool includeAllInstalled) = 0;
  virtual InputSourceRef copyCurrentKeyboardInputSource() = 0;  // nullptr: none
  virtual std::int32_t selectInputSource(const InputSourceRef& source) = 0;
};

class TextInputSourcesClientLive final : public TextInputSourcesClientProtocol {
 public:
  std::optional<InputSourcePropertyValue> getInputSourceProperty(
      const InputSourceRef& source, const InputSourcePropertyKey& key) override;
  // includeAllInstalled adds the layouts that xkeyboard-config offers, not enabled.
  std::optional<std::vector<InputSourceRef>> createInputSourceList(
      const std::optional<InputSourceFilter>& filter, bool includeAllInstalled) override;
  InputSourceRef copyCurrentKeyboardInputSource() override;
  std::int32_t selectInputSource(const InputSourceRef& source) override;
  // The source of one xkeyboard-config layout, as the list makes them (group -1: not enabled).
  static InputSourceRef sourceForLayout(std::string layout, std::string variant, int group = -1);
};

class TextInputSourcesClientMock final : public TextInputSourcesClientProtocol {
 public:
  std::function<std::optional<InputSourcePropertyValue>(const InputSourceRef&,
                                                        const InputSourcePropertyKey&)>
      TISGetInputSourcePropertyHandler = [](const InputSourceRef&, const InputSourcePropertyKey&) {
        return std::optional<InputSourcePropertyValue>();
      };
  std::function<std::optional<std::vector<InputSourceRef>>(const std::optional<InputSourceFilter>&,
                                                           bool)>
      TISCreateInputSourceListHandler = [](const std::optional<InputSourceFilter>&, bool) {
        return std::optional<std::vector<InputSourceRef>>(std::vector<InputSourceRef>{});
      };
  std::function<InputSourceRef()> TISCopyCurrentKeyboardInputSourceHandler = [] {
    return InputSourceRef();
  };
  std::function<std::int32_t(const InputSourceRef&)> TISSelectInputSourceHandler =
      [](const InputSourceRef&) { return std::int32_t{0}; };

  std::optional<InputSourcePropertyValue> getInputSourceProperty(
      const InputSourceRef& s, const InputSourcePropertyKey& k) override {
    return TISGetInputSourcePropertyHandler(s, k);
  }
  std::optional<std::vector<InputSourceRef>> createInputSourceList(
      const std::optional<InputSourceFilter>& f, bool all) override {
    return TISCreateInputSourceListHandler(f, all);
  }
  InputSourceRef copyCurrentKeyboardInputSource() override {
    return TISCopyCurrentKeyboardInputSourceHandler();
  }
  std::int32_t selectInputSource(const InputSourceRef& s) override {
    return TISSelectInputSourceHandler(s);
  }
};

struct TextInputSourcesClientKey {
  static std::shared_ptr<TextInputSourcesClientProtocol> liveValue();
  static std::shared_ptr<TextInputSourcesClientProtocol> testValue();  // one shared mock
  static std::shared_ptr<TextInputSourcesClientProtocol> previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "textInputSourcesClient";
};

}  // namespace QuorKit
