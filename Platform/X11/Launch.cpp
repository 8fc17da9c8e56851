/*
 * Launches applications through GIO and reads the desktop's animation setting. Both launching
 * functions resolve an application and pass it to launch(), which collects success, error text and
 * process id in one result. showItemsInFileManager asks over D-Bus first and reaches the same path
 * through launchDefaultForUri when nothing answers. The calls are synchronous, so the calling
 * thread waits for them.
 */
#include "Platform/X11/Launch.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace platform::x11 {

namespace {

struct LaunchCapture {
  std::optional<pid_t> pid;
};

// GIO emits "launched" once per started process, so when an entry starts one process per URI the
// last pid stays. A pid of 0 means GIO doesn't know the process, as with D-Bus activation, and
// leaves the capture empty although the launch succeeded.
void onLaunched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer user) {
  auto* capture = static_cast<LaunchCapture*>(user);
  gint32 pid = 0;
  if (platformData && g_variant_lookup(platformData, "pid", "i", &pid) && pid > 0)
    capture->pid = pid;
}

LaunchResult launch(GAppInfo* app, const std::vector<std::string>& uris) {
  LaunchResult result;
  GList* list = nullptr;
  // Prepending from the back keeps the caller's order without walking the list each time. The
  // nodes only borrow the strings, so g_list_free below frees the nodes alone.
  for (auto it = uris.rbegin(); it != uris.rend(); ++it)
    list = g_list_prepend(list, const_cast<char*>(it->c_str()));
  GAppLaunchContext* context = g_app_launch_context_new();
  LaunchCapture capture;
  g_signal_connect(context, "launched", G_CALLBACK(onLaunched), &capture);
  GError* error = nullptr;
  result.launched = g_app_info_launch_uris(app, list, context, &error);
  if (error) {
    result.error = error->message;
    g_error_free(error);
  }
  g_object_unref(context);
  g_list_free(list);
  result.pid = capture.pid;
  return result;
}

}  // namespace

LaunchResult launchDefaultForUri(const std::string& uri) {
  GFile* file = g_file_new_for_uri(uri.c_str());
  GError* error = nullptr;
  GAppInfo* app = nullptr;
  char* scheme = g_uri_parse_scheme(uri.c_str());
  // A "file" URI, or text without a scheme, is resolved by the file's content type; any other
  // scheme, such as "https", by the scheme alone. That second lookup sets no GError, hence the
  // substitute message below.
  if (scheme && g_strcmp0(scheme, "file") != 0)
    app = g_app_info_get_default_for_uri_scheme(scheme);
  else
    app = g_file_query_default_handler(file, nullptr, &error);
  g_free(scheme);
  g_object_unref(file);
  if (!app) {
    LaunchResult r;
    r.error = error ? error->message : "no application handles " + uri;
    if (error) g_error_free(error);
    return r;
  }
  if (error) g_error_free(error);
  auto r = launch(app, {uri});
  g_object_unref(app);
  return r;
}

LaunchResult launchDesktopFile(const std::string& desktopFile,
                               const std::vector<std::string>& uris) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktopFile.c_str());
  if (!info) {
    LaunchResult r;
    r.error = "not an application entry: " + desktopFile;
    return r;
  }
  auto r = launch(G_APP_INFO(info), uris);
  g_object_unref(info);
  return r;
}

LaunchResult showItemsInFileManager(const std::vector<std::string>& uris) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bool asked = false;
  if (bus) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&builder, "s", uri.c_str());
    GError* error = nullptr;
    // The wait for a reply is limited to 2000 ms. Both a timeout and a missing service give a null
    // reply, which selects the fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &builder, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    asked = reply != nullptr;
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
  }
  LaunchResult result;
  result.launched = asked;
  // The fallback needs a first element, so an empty list ends here.
  if (asked || uris.empty()) return result;
  GFile* file = g_file_new_for_uri(uris.front().c_str());
  GFile* parent = g_file_get_parent(file);
  if (parent) {
    char* folder = g_file_get_uri(parent);
    result = launchDefaultForUri(folder);
    if (!result.launched) result.error = "no file manager answers, and " + result.error;
    g_free(folder);
    g_object_unref(parent);
  } else {
    result.error = "no file manager answers";
  }
  g_object_unref(file);
  return result;
}

bool desktopPrefersReducedMotion() {
  // GSettings aborts the process on a missing schema or key, so both are looked up before the
  // value is read.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return false;
  bool reduce = false;
  if (g_settings_schema_has_key(schema, "enable-animations")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    reduce = !g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return reduce;
}

}  // namespace platform::x11
