#include "TestSupport/AppProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "TestSupport/Front.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WaitUntil.h"

extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// clang-format off
struct Timing {
  std::chrono::milliseconds poll;
  std::chrono::milliseconds desktopPoll;  // each look at the AT-SPI desktop is a few bus calls
  std::chrono::milliseconds afterKill;
};
inline constexpr Timing kTiming = {
  .poll        = 20ms,
  .desktopPoll = 100ms,
  // SIGKILL always ends a process, but a loaded machine may take seconds to tear down one with
  // a sanitizer's large address space; only a process that never goes is a failure.
  .afterKill   = 30000ms,
};
// clang-format on

// old-style-menu pads every label with spaces; a restored session could open files or dialogs.
constexpr std::string_view kMousepadSettings =
    "[org/xfce/mousepad/preferences/window]\n"
    "old-style-menu=false\n"
    "\n"
    "[org/xfce/mousepad/preferences/file]\n"
    "session-restore='never'\n";

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

std::filesystem::path makeHome(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                         ("tavrel-" + name + ".XXXXXX"))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  const std::filesystem::path home = pattern;
  for (const char* sub : {"home", "config", "data", "cache", "state"}) {
    std::filesystem::create_directory(home / sub);
  }
  return home;
}

// The child's environment: ours, with a fresh home and the caller's overrides.
std::vector<std::string> childEnvironment(const std::filesystem::path& home,
                                          const LaunchOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = (home / "home").string();
  vars["XDG_CONFIG_HOME"] = (home / "config").string();
  vars["XDG_DATA_HOME"] = (home / "data").string();
  vars["XDG_CACHE_HOME"] = (home / "cache").string();
  vars["XDG_STATE_HOME"] = (home / "state").string();
  for (const auto& [key, value] : options.environment) vars[key] = value;
  for (const auto& key : options.removedEnvironment) vars.erase(key);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [key, value] : vars) out.push_back(key + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

int decodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

void waitUntilOnDesktop(AppProcess& app, std::chrono::milliseconds timeout) {
  bool exited = false;
  const bool appeared = waitUntil(
      [&] {
        exited = !app.running();
        return exited || waitForAtspiApplication(app.pid(), 0ms);
      },
      timeout, kTiming.desktopPoll);
  if (exited) fail(app.name() + " (pid " + std::to_string(app.pid()) + ") exited during start-up");
  if (!appeared) {
    fail(app.name() + " (pid " + std::to_string(app.pid()) +
         ") did not appear on the AT-SPI desktop");
  }
}

void pumpMainContext() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

AppProcess::AppProcess(std::string name, pid_t pid, std::filesystem::path home,
                       std::filesystem::path pressLog)
    : name_(std::move(name)), pid_(pid), home_(std::move(home)), pressLog_(std::move(pressLog)) {}

AppProcess::~AppProcess() {
  release();
}

AppProcess::AppProcess(AppProcess&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      home_(std::move(other.home_)),
      pressLog_(std::move(other.pressLog_)) {
  other.home_.clear();
}

AppProcess& AppProcess::operator=(AppProcess&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    home_ = std::move(other.home_);
    other.home_.clear();
    pressLog_ = std::move(other.pressLog_);
  }
  return *this;
}

void AppProcess::release() {
  if (pid_ > 0) stop();
  pid_ = -1;
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    home_.clear();
  }
}

bool AppProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(raw);
    return false;
  }
  return r == 0;
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!waitUntil([&] { return !running(); }, timeout, kTiming.poll)) return std::nullopt;
  return status_;
}

int AppProcess::stop(std::chrono::milliseconds grace) {
  if (running()) {
    ::kill(pid_, SIGTERM);
    if (!waitForExit(grace)) {
      ::kill(pid_, SIGKILL);
      if (!waitForExit(kTiming.afterKill)) fail(name_ + " survived SIGKILL");
    }
  }
  return status_.value_or(-1);
}

namespace {

using PrepareHome = std::function<std::vector<std::string>(const std::filesystem::path& home)>;

// Starts argv[0] with a fresh home folder, which prepare may fill first; the arguments that
// prepare returns go before the caller's. An application with a window of its own (`windowed`) is
// waited for until it has settled with its window (TestSupport/Front.h), so that no test brings
// another window to the front while the window manager still hands this one the focus.
AppProcess startWithHome(const std::string& name, const std::vector<std::string>& argv,
                         const LaunchOptions& options, const PrepareHome& prepare,
                         bool windowed = false) {
  const std::filesystem::path home = makeHome(name);
  std::vector<std::string> args = argv;
  pid_t pid = -1;
  try {
    if (prepare) {
      const std::vector<std::string> extra = prepare(home);
      args.insert(args.end(), extra.begin(), extra.end());
    }
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    pid = spawn(args, childEnvironment(home, options));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    throw;
  }
  const std::filesystem::path pressLog =
      name.rfind("tavrel-sample-app", 0) == 0 ? home / "presses.log" : std::filesystem::path();
  AppProcess app(name, pid, home, pressLog);
  if (options.appearTimeout > std::chrono::milliseconds::zero()) {
    waitUntilOnDesktop(app, options.appearTimeout);
    if (windowed) {
      if (const auto settled = settleApplication(app.pid(), options.appearTimeout); !settled)
        fail(app.name() + " did not settle: " + settled.message());
    }
  }
  return app;
}

std::vector<std::string> writeMousepadSettings(const std::filesystem::path& home) {
  const std::filesystem::path dir = home / "config" / "glib-2.0" / "settings";
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / "keyfile");
  out << kMousepadSettings;
  out.close();
  if (!out) fail("cannot write " + (dir / "keyfile").string());
  return {};
}

}  // namespace

AppProcess startApplication(const std::string& name, const std::vector<std::string>& argv,
                            const LaunchOptions& options) {
  return startWithHome(name, argv, options, {});
}

AppProcess startMousepad(const LaunchOptions& options) {
  // GSETTINGS_BACKEND=memory is private to each process, so mousepad gets the keyfile backend,
  // which reads the key file from its own fresh config folder.
  LaunchOptions opts = options;
  opts.environment.insert(opts.environment.begin(), {"GSETTINGS_BACKEND", "keyfile"});
  return startWithHome("mousepad", {"mousepad", "--disable-server"}, opts, writeMousepadSettings,
                       true);
}

namespace {

AppProcess startSample(const char* variable, const std::string& name,
                       const LaunchOptions& options) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    fail(std::string(variable) + " is not set; desktop tests get it from their test properties");
  }
  return startWithHome(
      name, {path}, options,
      [](const std::filesystem::path& home) {
        return std::vector<std::string>{"--press-log", (home / "presses.log").string()};
      },
      true);
}

}  // namespace

AppProcess startSampleApp(const LaunchOptions& options, int busyMilliseconds) {
  LaunchOptions opts = options;
  if (busyMilliseconds >= 0) {
    opts.environment.emplace_back("TAVREL_SAMPLE_BUSY_MS", std::to_string(busyMilliseconds));
  }
  return startSample("TAVREL_SAMPLE_APP", "tavrel-sample-app", opts);
}

AppProcess startSampleAppQt5(const LaunchOptions& options) {
  return startSample("TAVREL_SAMPLE_APP_QT5", "tavrel-sample-app-qt5", options);
}

AppProcess startSampleAppGtk(const LaunchOptions& options) {
  return startSample("TAVREL_SAMPLE_APP_GTK", "tavrel-sample-app-gtk", options);
}

AtspiRef findAtspiApplication(pid_t pid) {
  AtspiRef desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(desktop.get(), &error);
  if (error != nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  for (int i = 0; i < count; ++i) {
    AtspiRef app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    if (!app) continue;
    const guint appPid = atspi_accessible_get_process_id(app.get(), &error);
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    if (static_cast<pid_t>(appPid) == pid) return app;
  }
  return nullptr;
}

void initAtspi() {
  if (atspi_init() != 0) return;
  // libatspi subscribes to every application's change events for a cache it consults only under
  // its own event loop, which no test runs. A test process dispatches that connection only while
  // it waits, so meanwhile the bus daemon queues every application's events for it: after an
  // application that changes its menu every 10 ms, the next wait read seconds of them first, and
  // an application starting then missed its deadline. Only the subscriptions go.
  DBusConnection* bus = atspi_get_a11y_bus();
  if (!bus) return;
  for (const char* member : {"ChildrenChanged", "PropertyChange", "StateChanged"}) {
    const std::string rule =
        std::string("type='signal',interface='org.a11y.atspi.Event.Object',member='") + member +
        "'";
    dbus_bus_remove_match(bus, rule.c_str(), nullptr);
  }
}

AtspiRef waitForAtspiApplication(pid_t pid, std::chrono::milliseconds timeout) {
  initAtspi();
  AtspiRef app;
  pumpMainContext();
  waitUntil([&] { return static_cast<bool>(app = findAtspiApplication(pid)); }, timeout,
            pumpMainContext, kTiming.desktopPoll);
  return app;
}

std::vector<std::string> readPressRecord(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  // A line counts once its line feed is there; the writer emits each line in one write().
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

std::vector<std::string> waitForPressRecord(const std::filesystem::path& path, std::size_t count,
                                            std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  waitUntil(
      [&] {
        lines = readPressRecord(path);
        return lines.size() >= count;
      },
      timeout, kTiming.poll);
  return lines;
}

RelabelLog::RelabelLog() {
  std::string name = (std::filesystem::temp_directory_path() / "tavrel-relabels-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) fail("no file for the relabel log: " + std::string(std::strerror(errno)));
  ::close(fd);
  path_ = name;
}

RelabelLog::~RelabelLog() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

bool RelabelLog::foundAFileHighlighted(std::size_t n) const {
  const auto lines = waitForPressRecord(path_, n, std::chrono::seconds(5));
  return n > 0 && lines.size() >= n && lines[n - 1] == sample::kRelabelledHighlighted;
}

StoppedProcess::StoppedProcess(pid_t pid) : pid_(pid) {
  ::kill(pid_, SIGSTOP);
}

void StoppedProcess::resume() {
  if (pid_ > 0) ::kill(std::exchange(pid_, 0), SIGCONT);
}

}  // namespace testsupport
