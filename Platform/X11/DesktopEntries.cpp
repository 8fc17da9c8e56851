/*
 * Reads .desktop files through GIO into plain DesktopEntry values and decides which of them
 * belongs to a running application. The lookups by id, by path and over the whole installation go
 * through fromAppInfo, which copies the strings out and drops an entry whose id fails
 * isValidApplicationIdentifier. identifyApplication reads no .desktop files itself: it tries its
 * matching rules, strongest first, on a list the caller passes in, and findBest and best settle
 * ties within one rule.
 */
#include "Platform/X11/DesktopEntries.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>

namespace platform::x11 {

namespace {

constexpr std::string_view kSuffix = ".desktop";

std::string stripSuffix(std::string s) {
  // The strict comparison leaves a bare ".desktop" as it is; the identifier check then rejects it
  // for its leading dot.
  if (s.size() > kSuffix.size() &&
      s.compare(s.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    s.resize(s.size() - kSuffix.size());
  return s;
}

std::string orEmpty(const char* s) {
  return s ? s : "";
}

bool isFieldCode(const char* word) {
  return word[0] == '%' && word[1] != '\0' && word[2] == '\0';
}

// `fileName`: the id of an entry read from a file, which GIO gives none.
std::optional<DesktopEntry> fromAppInfo(GDesktopAppInfo* info, const char* fileName = nullptr) {
  auto* app = G_APP_INFO(info);
  DesktopEntry e;
  e.id = stripSuffix(orEmpty(fileName ? fileName : g_app_info_get_id(app)));
  if (!isValidApplicationIdentifier(e.id)) return std::nullopt;
  e.name = orEmpty(g_app_info_get_name(app));
  e.path = orEmpty(g_desktop_app_info_get_filename(info));
  e.startupWMClass = orEmpty(g_desktop_app_info_get_startup_wm_class(info));
  e.noDisplay = g_desktop_app_info_get_nodisplay(info);
  if (GIcon* icon = g_app_info_get_icon(app)) {
    // The text is newly allocated and may be null for an icon that has no string form; orEmpty and
    // g_free both accept null.
    gchar* text = g_icon_to_string(icon);
    e.icon = orEmpty(text);
    g_free(text);
  }
  // GIO has already expanded nothing here: the commandline is Exec as written, unescaped.
  const char* commandline = g_app_info_get_commandline(app);
  gchar** words = nullptr;
  // "mousepad --preferences %U" gives executable "mousepad" and extraArguments 1. When Exec is
  // missing or can't be parsed the entry is still returned, with an empty executable that
  // executableMatches never accepts.
  if (commandline && g_shell_parse_argv(commandline, nullptr, &words, nullptr)) {
    for (gchar** w = words; *w; ++w) {
      if (w == words)
        e.executable = *w;
      else if (!isFieldCode(*w))
        ++e.extraArguments;
    }
    g_strfreev(words);
  }
  return e;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char holds for bytes above
           // 127 where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string basename(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Among several entries that match, the one a launcher shows and that runs the program plainly
// (mousepad's "--preferences" entry also runs mousepad) is the application itself.
const DesktopEntry* best(const std::vector<const DesktopEntry*>& candidates) {
  if (candidates.empty()) return nullptr;
  return *std::min_element(candidates.begin(), candidates.end(), [](auto* a, auto* b) {
    // Tuples compare left to right and false sorts before true: a visible entry beats a hidden
    // one, then fewer extra arguments win (0 before 1). The id comes last so that the choice
    // doesn't depend on the order of the list.
    return std::tuple(a->noDisplay, a->extraArguments, a->id) <
           std::tuple(b->noDisplay, b->extraArguments, b->id);
  });
}

template <typename Pred>
const DesktopEntry* findBest(const std::vector<DesktopEntry>& entries, Pred pred) {
  // The hits point into `entries`, so the result is valid only as long as that vector is
  // unchanged.
  std::vector<const DesktopEntry*> hits;
  for (const auto& e : entries)
    if (pred(e)) hits.push_back(&e);
  return best(hits);
}

bool executableMatches(const DesktopEntry& e, const ApplicationTraits& t) {
  if (e.executable.empty()) return false;
  if (e.executable.front() == '/') {
    std::error_code ec;
    // Symbolic links are resolved on the entry's side only, so t.executable must already be a
    // resolved path. A program that doesn't exist sets `ec` and doesn't match.
    auto resolved = std::filesystem::canonical(e.executable, ec);
    return !ec && !t.executable.empty() && resolved == std::filesystem::path(t.executable);
  }
  if (e.executable.find('/') != std::string::npos) return false;
  // argv0 helps when the program was started through a link: with "vi" linked to "vim.basic", only
  // argv0 still says "vi".
  return e.executable == basename(t.executable) || e.executable == basename(t.argv0);
}

}  // namespace

bool isValidApplicationIdentifier(std::string_view id) {
  if (id.empty() || id.size() > 255) return false;
  if (id.front() == '.' || id.front() == '-') return false;
  if (id.find("..") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '_' || ch == '-';
  });
}

std::vector<DesktopEntry> allDesktopEntries() {
  std::vector<DesktopEntry> out;
  GList* all = g_app_info_get_all();
  for (GList* l = all; l; l = l->next) {
    if (G_IS_DESKTOP_APP_INFO(l->data))
      if (auto e = fromAppInfo(G_DESKTOP_APP_INFO(l->data))) out.push_back(std::move(*e));
  }
  // Frees the list and drops the reference it holds on each element; the entries in `out` are
  // copies and stay valid.
  g_list_free_full(all, g_object_unref);
  return out;
}

std::optional<DesktopEntry> desktopEntry(std::string_view identifier) {
  if (!isValidApplicationIdentifier(identifier)) return std::nullopt;
  std::string file = std::string(identifier) + std::string(kSuffix);
  GDesktopAppInfo* info = g_desktop_app_info_new(file.c_str());
  if (!info) return std::nullopt;
  auto e = fromAppInfo(info);
  g_object_unref(info);
  return e;
}

std::optional<DesktopEntry> desktopEntryAt(std::string_view path) {
  if (!path.ends_with(kSuffix)) return std::nullopt;
  for (auto& entry : allDesktopEntries()) {
    // Paths are compared as text, so an installed file reached by another spelling or a link is
    // read as a separate file below.
    if (entry.path == path) return std::move(entry);
  }
  // A file outside the installed folders: its name is its id.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(std::string(path).c_str());
  if (!info) return std::nullopt;
  auto e = fromAppInfo(info, basename(path).c_str());
  g_object_unref(info);
  return e;
}

Identification identifyApplication(const ApplicationTraits& t,
                                   const std::vector<DesktopEntry>& entries) {
  for (const std::string& declared : {t.gtkApplicationId, stripSuffix(t.kdeDesktopFile)}) {
    // An empty trait fails this check too, so an absent GTK id falls through to the KDE one.
    if (!isValidApplicationIdentifier(declared)) continue;
    auto* e = findBest(entries, [&](const DesktopEntry& d) { return d.id == declared; });
    return {declared, e ? std::optional(*e) : std::nullopt};
  }
  const DesktopEntry* e = nullptr;
  if (!t.wmClassClass.empty() || !t.wmClassInstance.empty()) {
    e = findBest(entries, [&](const DesktopEntry& d) {
      // Without the empty check, an entry that has no StartupWMClass would match a window with one
      // of its two class strings empty.
      return !d.startupWMClass.empty() &&
             (d.startupWMClass == t.wmClassClass || d.startupWMClass == t.wmClassInstance);
    });
    if (!e)
      e = findBest(entries, [&](const DesktopEntry& d) {
        // Case is ignored only here: class "Firefox" finds the id "firefox", while StartupWMClass
        // has to match exactly.
        return (!t.wmClassClass.empty() && equalsIgnoringCase(d.id, t.wmClassClass)) ||
               (!t.wmClassInstance.empty() && equalsIgnoringCase(d.id, t.wmClassInstance));
      });
  }
  if (!e && (!t.executable.empty() || !t.argv0.empty()))
    e = findBest(entries, [&](const DesktopEntry& d) { return executableMatches(d, t); });
  if (!e) return {};
  return {e->id, *e};
}

}  // namespace platform::x11
