// GIO only: its headers use names that Qt defines as macros.
#include "Packages/TavrelSettings/Internal/UserScripts/TextEditor.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace TavrelSettings {

std::optional<std::string> defaultTextEditorEntry() {
  GAppInfo* app = g_app_info_get_default_for_type("text/plain", FALSE);
  if (app == nullptr) return std::nullopt;
  std::optional<std::string> path;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app))) path = file;
  }
  g_object_unref(app);
  return path;
}

}  // namespace TavrelSettings
