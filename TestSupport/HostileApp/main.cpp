// An application that misbehaves on its own accessibility socket. It registers on the
// accessibility bus as a toolkit's bridge does (Socket.Embed), answers there as a tiny application
// whose menu bar holds File › Quit, and hands out a peer-to-peer socket of its own
// (GetApplicationBusAddress) on which it behaves as its mode says:
//   --full-backlog  the socket never accepts: its listen backlog is full
//   --flood         every connection gets signals without pause
//   --trickle       every answer comes, one at a time, --delay-ms (300) after the one before
//   --unreadable    every answer has the wrong signature
//   --oversized     every property answer is 40 MB long
//   --near-limit    every property answer is 31 MiB long, just under the message limit
//   --nested        every property answer is wrapped in 20 variants
// (the last two on the bus too). --items N puts N items more under File, each titled with
// --title-bytes B bytes when given (a title as long as an application may make it).
// It shows a window naming its process, so that it can be the application in front (tavrel-cli
// list). With no mode the socket answers as the bus does. Each connection to the socket adds
// "opened" to $HOME/peer-connections, and "closed" once the other end closed it; each answer
// with the socket's address adds "asked" to $HOME/address-asks.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atspi/atspi-constants.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

enum class Mode { plain, fullBacklog, flood, trickle, unreadable, oversized, nearLimit, nested };

Mode mode = Mode::plain;
guint delayMs = 300;
std::string peerAddress;
std::string busName;  // the application's name on the accessibility bus, in every object reference
GMainContext* mainContext = nullptr;

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

int extraItems = 0;          // --items N: File holds N items more than Quit
std::size_t titleBytes = 0;  // --title-bytes B: each of them titled with B bytes

struct Node {
  std::string path;
  std::string name;  // of a `lengthened` item, the start of its title
  AtspiRole role;
  std::string parent;
  std::vector<std::string> children;
  bool lengthened = false;  // one of the --items, its title --title-bytes long
};

const std::vector<Node>& nodes() {
  static const std::vector<Node> tree = [] {
    std::vector<Node> made = {
        {kRoot, "hostile", ATSPI_ROLE_APPLICATION, "", {"/hostile/window"}},
        {"/hostile/window", "Hostile", ATSPI_ROLE_FRAME, kRoot, {"/hostile/bar"}},
        {"/hostile/bar", "", ATSPI_ROLE_MENU_BAR, "/hostile/window", {"/hostile/file"}},
        {"/hostile/file", "File", ATSPI_ROLE_MENU, "/hostile/bar", {"/hostile/quit"}},
        {"/hostile/quit", "Quit", ATSPI_ROLE_MENU_ITEM, "/hostile/file", {}},
    };
    // Long titles are made as they are asked for: held, 2,000 of 64 KB take seconds to make on a
    // loaded machine, which the first call on the bus (the registry's, while it embeds the
    // application) would wait for.
    for (int i = 1; i <= extraItems; ++i) {
      const std::string path = "/hostile/item" + std::to_string(i);
      made[3].children.push_back(path);
      made.push_back({path,
                      "Item " + std::to_string(i) + " ",
                      ATSPI_ROLE_MENU_ITEM,
                      "/hostile/file",
                      {},
                      true});
    }
    return made;
  }();
  return tree;
}

const Node* nodeAt(const char* path) {
  // By path: a read of tens of thousands of items asks for each of them several times.
  static const std::unordered_map<std::string, const Node*> byPath = [] {
    std::unordered_map<std::string, const Node*> index;
    for (const Node& node : nodes()) index.emplace(node.path, &node);
    return index;
  }();
  auto it = byPath.find(path);
  return it == byPath.end() ? nullptr : it->second;
}

GVariant* objectRef(const std::string& path) {
  if (path.empty()) return g_variant_new("(so)", "", "/org/a11y/atspi/null");
  return g_variant_new("(so)", busName.c_str(), path.c_str());
}

GVariant* children(const Node& node) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(so)"));
  for (const auto& child : node.children) g_variant_builder_add_value(&builder, objectRef(child));
  return g_variant_builder_end(&builder);
}

GVariant* property(const Node& node, std::string_view name) {
  if (name == "Name") {
    if (!node.lengthened || node.name.size() >= titleBytes)
      return g_variant_new_string(node.name.c_str());
    gchar* title = g_strnfill(titleBytes, 'x');
    std::memcpy(title, node.name.data(), node.name.size());
    return g_variant_new_take_string(title);
  }
  if (name == "Description" || name == "AccessibleId") return g_variant_new_string("");
  if (name == "Parent") return objectRef(node.parent);
  if (name == "ChildCount") return g_variant_new_int32(static_cast<gint32>(node.children.size()));
  if (name == "ToolkitName") return g_variant_new_string("hostile");
  if (name == "Version" || name == "AtspiVersion") return g_variant_new_string("2.1");
  if (name == "Id") return g_variant_new_int32(0);
  return nullptr;
}

void record(const char* line, const char* name = "peer-connections") {
  const char* home = std::getenv("HOME");
  if (!home) return;
  if (FILE* file = std::fopen((std::string(home) + "/" + name).c_str(), "a")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

// The answer's body as a well-behaved application gives it, or null for UnknownMethod.
GVariant* answerBody(GDBusMessage* call) {
  const char* member = g_dbus_message_get_member(call);
  const char* path = g_dbus_message_get_path(call);
  const Node* node = path ? nodeAt(path) : nullptr;
  if (!member || !node) return nullptr;
  const std::string_view m = member;
  if (m == "GetApplicationBusAddress") {
    record("asked", "address-asks");
    return g_variant_new("(s)", peerAddress.c_str());
  }
  if (m == "Get") {
    const char *iface = nullptr, *name = nullptr;
    GVariant* body = g_dbus_message_get_body(call);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) return nullptr;
    g_variant_get(body, "(&s&s)", &iface, &name);
    GVariant* value = property(*node, name);
    return value ? g_variant_new("(v)", value) : nullptr;
  }
  if (m == "Set") return g_variant_new("()");
  if (m == "GetRole") return g_variant_new("(u)", static_cast<guint32>(node->role));
  if (m == "GetState") {
    guint32 low = (1u << ATSPI_STATE_ENABLED) | (1u << ATSPI_STATE_SENSITIVE) |
                  (1u << ATSPI_STATE_SHOWING) | (1u << ATSPI_STATE_VISIBLE);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("au"));
    g_variant_builder_add(&builder, "u", low);
    g_variant_builder_add(&builder, "u", 0u);
    return g_variant_new("(au)", &builder);
  }
  if (m == "GetChildren") return g_variant_new("(@a(so))", children(*node));
  if (m == "GetChildAtIndex") {
    gint32 index = -1;
    GVariant* body = g_dbus_message_get_body(call);
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)")))
      g_variant_get(body, "(i)", &index);
    if (index < 0 || static_cast<std::size_t>(index) >= node->children.size())
      return g_variant_new("(@(so))", objectRef(""));
    return g_variant_new("(@(so))", objectRef(node->children[index]));
  }
  if (m == "GetIndexInParent") return g_variant_new("(i)", 0);
  if (m == "GetAttributes") return g_variant_new_parsed("(@a{ss} {},)");
  if (m == "GetActions") {
    if (node->role != ATSPI_ROLE_MENU_ITEM) return g_variant_new_parsed("(@a(sss) [],)");
    return g_variant_new_parsed("([('click', '', '')],)");
  }
  if (m == "GetKeyBinding") return g_variant_new("(s)", "");
  if (m == "DoAction") return g_variant_new("(b)", TRUE);
  return nullptr;
}

void send(GDBusConnection* connection, GDBusMessage* message) {
  g_dbus_connection_send_message(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
}

void reply(GDBusConnection* connection, GDBusMessage* call, bool hostile) {
  GDBusMessage* out = nullptr;
  GVariant* body = answerBody(call);
  if (!body) {
    out = g_dbus_message_new_method_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                          "unknown");
  } else {
    out = g_dbus_message_new_method_reply(call);
    if (hostile && mode == Mode::unreadable) {
      g_variant_unref(g_variant_ref_sink(body));
      body = g_variant_new("(x)", G_GINT64_CONSTANT(42));
    } else if (hostile && (mode == Mode::oversized || mode == Mode::nearLimit) &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(v)"))) {
      g_variant_unref(g_variant_ref_sink(body));
      const gsize length = mode == Mode::oversized ? 40 * 1024 * 1024 : 31 * 1024 * 1024;
      body = g_variant_new("(v)", g_variant_new_take_string(g_strnfill(length, 'x')));
    } else if (hostile && mode == Mode::nested &&
               g_variant_is_of_type(body, G_VARIANT_TYPE("(v)"))) {
      GVariant* inner = g_variant_get_child_value(body, 0);
      g_variant_unref(g_variant_ref_sink(body));
      GVariant* value = g_variant_new_variant(inner);
      g_variant_unref(inner);
      for (int i = 1; i < 20; ++i) value = g_variant_new_variant(value);
      body = g_variant_new_tuple(&value, 1);
    }
    g_dbus_message_set_body(out, body);
  }
  send(connection, out);
  g_object_unref(out);
}

struct Delayed {
  GDBusConnection* connection;
  GDBusMessage* call;
};

GDBusMessage* onMessage(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                        gpointer hostile) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  if (hostile && mode == Mode::trickle) {
    // One answer at a time, each --delay-ms after the one before, as a slow application gives
    // them: a batch of calls is answered slower the larger it is.
    static std::atomic<gint64> nextAnswer = 0;
    const gint64 now = g_get_monotonic_time() / 1000;
    gint64 at = std::max<gint64>(nextAnswer.load(), now) + delayMs;
    nextAnswer = at;
    auto* later = new Delayed{G_DBUS_CONNECTION(g_object_ref(connection)), message};
    GSource* timer = g_timeout_source_new(static_cast<guint>(at - now));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Delayed*>(data);
          reply(d->connection, d->call, true);
          g_object_unref(d->call);
          g_object_unref(d->connection);
          delete d;
          return G_SOURCE_REMOVE;
        },
        later, nullptr);
    g_source_attach(timer, mainContext);
    g_source_unref(timer);
    return nullptr;
  }
  // Answers too large or too deep to use come over the bus as well: nothing there bounds them.
  const bool everywhere = mode == Mode::nearLimit || mode == Mode::nested;
  reply(connection, message, hostile != nullptr || everywhere);
  g_object_unref(message);
  return nullptr;
}

// Event signals as fast as the connection takes them, until it closes.
void flood(GDBusConnection* connection) {
  std::thread([connection] {
    while (!g_dbus_connection_is_closed(connection)) {
      for (int i = 0; i < 200; ++i) {
        g_dbus_connection_emit_signal(
            connection, nullptr, "/hostile/quit", "org.a11y.atspi.Event.Object", "StateChanged",
            g_variant_new_parsed("('focused', 1, 0, <0>, @a{sv} {})"), nullptr);
      }
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }
    g_object_unref(connection);
  }).detach();
}

gboolean onPeer(GDBusServer*, GDBusConnection* connection, gpointer) {
  g_object_ref(connection);
  record("opened");
  g_signal_connect(connection, "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*) { record("closed"); }),
                   nullptr);
  g_dbus_connection_add_filter(connection, onMessage, GINT_TO_POINTER(1), nullptr);
  if (mode == Mode::flood) flood(G_DBUS_CONNECTION(g_object_ref(connection)));
  return TRUE;
}

// A socket whose backlog is full: connections wait in connect() for as long as it lives.
std::string fullSocket() {
  char folder[] = "/tmp/hostile-app.XXXXXX";
  if (!::mkdtemp(folder)) return {};
  const std::string path = std::string(folder) + "/peer";
  sockaddr_un name{};
  name.sun_family = AF_UNIX;
  std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
      ::listen(listener, 0) != 0)
    return {};
  for (int i = 0; i < 64; ++i) {
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(filler, reinterpret_cast<sockaddr*>(&name), sizeof name) != 0) {
      ::close(filler);
      break;
    }
  }
  return "unix:path=" + path;
}

// A window of its own with its process named on it, so that it can be the application in front.
// Its events are never read: nothing asks for them.
void showWindow() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0,
                                            0, WhitePixel(display, DefaultScreen(display)));
  const unsigned long pid = static_cast<unsigned long>(::getpid());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  XStoreName(display, window, "Hostile");
  XMapWindow(display, window);
  XFlush(display);
}

GDBusConnection* accessibilityBus() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) return nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!answer) return nullptr;
  const char* address = nullptr;
  g_variant_get(answer, "(&s)", &address);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(answer);
  return bus;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--full-backlog") mode = Mode::fullBacklog;
    if (arg == "--flood") mode = Mode::flood;
    if (arg == "--trickle") mode = Mode::trickle;
    if (arg == "--unreadable") mode = Mode::unreadable;
    if (arg == "--oversized") mode = Mode::oversized;
    if (arg == "--near-limit") mode = Mode::nearLimit;
    if (arg == "--nested") mode = Mode::nested;
    if (arg == "--delay-ms" && i + 1 < argc) delayMs = static_cast<guint>(std::atoi(argv[++i]));
    if (arg == "--items" && i + 1 < argc) extraItems = std::atoi(argv[++i]);
    if (arg == "--title-bytes" && i + 1 < argc)
      titleBytes = static_cast<std::size_t>(std::atoi(argv[++i]));
  }
  mainContext = g_main_context_default();
  GDBusServer* server = nullptr;
  if (mode == Mode::fullBacklog) {
    peerAddress = fullSocket();
  } else {
    gchar* guid = g_dbus_generate_guid();
    GError* error = nullptr;
    server = g_dbus_server_new_sync("unix:tmpdir=/tmp", G_DBUS_SERVER_FLAGS_NONE, guid, nullptr,
                                    nullptr, &error);
    g_free(guid);
    if (!server) {
      std::fprintf(stderr, "hostile-app: %s\n", error->message);
      return 1;
    }
    g_signal_connect(server, "new-connection", G_CALLBACK(onPeer), nullptr);
    g_dbus_server_start(server);
    peerAddress = g_dbus_server_get_client_address(server);
  }
  GDBusConnection* bus = accessibilityBus();
  if (!bus || peerAddress.empty()) {
    std::fprintf(stderr, "hostile-app: no accessibility bus or peer socket\n");
    return 1;
  }
  busName = g_dbus_connection_get_unique_name(bus);
  g_dbus_connection_add_filter(bus, onMessage, nullptr, nullptr);
  // Registered as a toolkit's bridge does it: the registry lists the application once it has read
  // the call, and its answer, which a loaded machine can keep for seconds, is not waited for. One
  // that fails is told, and the application carries on, as a bridge does.
  g_dbus_connection_call(
      bus, "org.a11y.atspi.Registry", kRoot, "org.a11y.atspi.Socket", "Embed",
      g_variant_new("((so))", g_dbus_connection_get_unique_name(bus), kRoot), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        GVariant* embedded =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!embedded) {
          std::fprintf(stderr, "hostile-app: not embedded: %s\n", error->message);
          g_error_free(error);
          return;
        }
        g_variant_unref(embedded);
      },
      nullptr);
  showWindow();
  std::printf("hostile-app: %s on %s\n", g_dbus_connection_get_unique_name(bus),
              peerAddress.c_str());
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(mainContext, FALSE));
  return 0;
}
