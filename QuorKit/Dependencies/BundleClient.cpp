/*
 * Turns a path or a file URL into a Bundle and reads values out of it. Two kinds of path lead to a
 * bundle: the main bundle's own data folder, and a regular .desktop file, which GLib's key-file
 * parser reads. Both live initialisers end in bundleAtPath and so share its rules, with
 * std::nullopt for whatever it does not accept. The main bundle is built once and kept, while a
 * desktop entry is read from disk again on each call.
 */
#include "QuorKit/Dependencies/BundleClient.h"

#include <glib.h>
#include <unistd.h>

#include <QUrl>
#include <filesystem>
#include <memory>
#include <system_error>

namespace QuorKit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDesktopGroup = "Desktop Entry";
constexpr std::string_view kDesktopSuffix = ".desktop";

// The kernel keeps /proc/self/exe pointing at the running binary, so the result depends on neither
// argv[0] nor the working directory. An unreadable link gives an empty string.
std::string executablePath() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

// Installed: <prefix>/bin/<program> with data in <prefix>/share/tavrel. In the build tree the
// program's own folder stands in.
fs::path dataFolderOf(const fs::path& executable) {
  std::error_code error;
  const auto bin = executable.parent_path();
  // For /opt/app/bin/prog, bin is /opt/app/bin and this is /opt/app/share/tavrel.
  const auto installed = bin.parent_path() / "share" / "tavrel";
  // bundleAtPath compares canonical paths with this one, so links are resolved here; a linked data
  // folder would otherwise never match.
  if (fs::is_directory(installed, error)) return fs::canonical(installed, error);
  return bin;
}

Bundle makeMainBundle() {
  const fs::path executable = executablePath();
  InfoDictionary info{
      {"CFBundleIdentifier", std::string(platform::kTavrelBundleIdentifier)},
      {"CFBundleName", "Tavrel"},
      {"CFBundleExecutable", executable.filename().string()},
  };
#ifdef TAVREL_VERSION
  // Without TAVREL_VERSION both version keys are absent, and looking them up gives nullopt.
  info.emplace("CFBundleShortVersionString", TAVREL_VERSION);
  info.emplace("CFBundleVersion", TAVREL_VERSION);
#endif
  return Bundle{dataFolderOf(executable).string(), std::string(platform::kTavrelBundleIdentifier),
                std::move(info)};
}

const Bundle& mainBundle() {
  static const Bundle bundle = makeMainBundle();  // once-made, thread-safe initialisation
  return bundle;
}

// The desktop-file id: the file name without ".desktop" (the freedesktop Desktop Entry standard
// also prefixes sub-folders of an applications folder, which none of ours use).
std::optional<std::string> desktopFileId(const fs::path& path) {
  auto name = path.filename().string();
  // Cuts eight characters without looking at them, so the caller must have checked the suffix:
  // org.example.Editor.desktop becomes org.example.Editor. A shorter name would make the
  // subtraction wrap.
  name.resize(name.size() - kDesktopSuffix.size());
  if (!isSafeBundleIdentifier(name)) return std::nullopt;
  return name;
}

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};

std::optional<Bundle> loadDesktopEntry(const fs::path& path) {
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  GError* error = nullptr;
  // Keeping translations leaves each localized key, such as Name[de], in the dictionary under its
  // bracketed name.
  if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const std::string group(kDesktopGroup);
  if (!g_key_file_has_group(file.get(), group.c_str())) return std::nullopt;

  InfoDictionary info;
  gsize count = 0;
  gchar** keys = g_key_file_get_keys(file.get(), group.c_str(), &count, nullptr);
  for (gsize i = 0; keys && i < count; ++i) {
    // This is the raw text of the value, with escape sequences left as written; the localized name
    // below is decoded.
    std::unique_ptr<gchar, GFreeDeleter> value(
        g_key_file_get_value(file.get(), group.c_str(), keys[i], nullptr));
    if (value) info.emplace(keys[i], value.get());
  }
  g_strfreev(keys);

  // A file name with other characters, such as a space, still gives a bundle, but one without an
  // identifier.
  auto identifier = desktopFileId(path);
  if (identifier) info.emplace("CFBundleIdentifier", *identifier);
  std::unique_ptr<gchar, GFreeDeleter> name(
      g_key_file_get_locale_string(file.get(), group.c_str(), "Name", nullptr, nullptr));
  if (name) info.emplace("CFBundleName", name.get());
  return Bundle{path.string(), std::move(identifier), std::move(info)};
}

std::optional<Bundle> bundleAtPath(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::error_code error;
  const fs::path path(text);
  if (fs::is_directory(path, error)) {
    const auto canonical = fs::canonical(path, error);
    if (!error && canonical == fs::path(mainBundle().path)) return mainBundle();
    return std::nullopt;
  }
  // The suffix test is case-sensitive, and desktopFileId relies on it having passed.
  if (path.extension() != kDesktopSuffix || !fs::is_regular_file(path, error)) return std::nullopt;
  return loadDesktopEntry(path);
}

}  // namespace

bool isSafeBundleIdentifier(std::string_view identifier) {
  // Both dot names consist of allowed characters, so the loop alone would accept them, yet as path
  // components they mean a folder itself and its parent.
  if (identifier.empty() || identifier == "." || identifier == "..") return false;
  for (const char c : identifier) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

BundleClient BundleClient::liveValue() {
  return BundleClient{
      .main = [] { return mainBundle(); },
      .initWithURL = [](std::string url) -> std::optional<Bundle> {
        // Strict mode rejects a malformed URL instead of repairing it. A bare path has no file
        // scheme and is refused too; toLocalFile then decodes escapes, so %20 becomes a space.
        const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
        if (!parsed.isValid() || !parsed.isLocalFile()) return std::nullopt;
        return bundleAtPath(parsed.toLocalFile().toStdString());
      },
      .initWithPath = [](std::string path) { return bundleAtPath(path); },
      .bundleIdentifier = [](Bundle bundle) { return bundle.identifier; },
      .infoDictionary = [](Bundle bundle) { return bundle.info; },
      .object = [](Bundle bundle, std::string key) -> std::optional<std::string> {
        // A missing dictionary and a missing key look the same to the caller, while an empty value
        // comes back as an empty string.
        if (!bundle.info) return std::nullopt;
        auto it = bundle.info->find(key);
        if (it == bundle.info->end()) return std::nullopt;
        return it->second;
      },
  };
}

}  // namespace QuorKit
