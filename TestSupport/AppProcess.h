#pragma once
// Starting, finding and stopping target applications inside the desktop session
// (scripts/desktop-session.sh). Each application gets a fresh home folder of its own, removed when
// it is stopped. Failures throw std::runtime_error with what went wrong, which fails the test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/AtspiRef.h"

namespace testsupport {

struct LaunchOptions {
  std::vector<std::string> arguments;                            // after the program's own
  std::vector<std::pair<std::string, std::string>> environment;  // set for the child only
  std::chrono::milliseconds appearTimeout{30000};  // wait for the AT-SPI desktop; 0: do not wait
  std::vector<std::string> removedEnvironment;     // variables the child does not get
};

// A started application. The destructor stops it if it is still running.
class AppProcess final {
 public:
  AppProcess(std::string name, pid_t pid, std::filesystem::path home,
             std::filesystem::path pressLog);
  ~AppProcess();
  AppProcess(AppProcess&& other) noexcept;
  AppProcess& operator=(AppProcess&& other) noexcept;
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return home_; }
  // The sample application's press record; empty for other applications.
  const std::filesystem::path& pressLog() const { return pressLog_; }

  // Whether the process has not exited yet; reaps it when it has.
  bool running();

  // SIGTERM, then SIGKILL once grace has passed. Returns the exit status, or 128 + the signal
  // that ended it. Stopping an application that is gone returns its recorded status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

  // Waits for the process to exit by itself; returns its status, or nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  void release();

  std::string name_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path home_;
  std::filesystem::path pressLog_;
};

// Starts mousepad with its old-style-menu preference off (otherwise it pads every label with
// spaces), no session restore and no D-Bus single-instance hand-off.
AppProcess startMousepad(const LaunchOptions& options = {});

// Starts tavrel-sample-app (the program named by TAVREL_SAMPLE_APP) with a press record in its
// home folder. busyMilliseconds < 0 keeps the application's default for its Busy item.
AppProcess startSampleApp(const LaunchOptions& options = {}, int busyMilliseconds = -1);

// Starts tavrel-sample-app-qt5 (the program named by TAVREL_SAMPLE_APP_QT5), the same menus on
// Qt 5, with a press record in its home folder.
AppProcess startSampleAppQt5(const LaunchOptions& options = {});

// Starts tavrel-sample-app-gtk (the program named by TAVREL_SAMPLE_APP_GTK), the same menus on
// GTK 3, with a press record in its home folder.
AppProcess startSampleAppGtk(const LaunchOptions& options = {});

// Starts any program with a fresh home folder.
AppProcess startApplication(const std::string& name, const std::vector<std::string>& argv,
                            const LaunchOptions& options = {});

// Stops a process for a scope, as a machine too busy to run it would; it runs again however the
// scope ends, or at resume().
class StoppedProcess final {
 public:
  explicit StoppedProcess(pid_t pid);
  ~StoppedProcess() { resume(); }
  void resume();
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  pid_t pid_;
};

// Starts libatspi for a test process, which reads through it but never listens: the change events
// libatspi subscribes to for its cache are left to the bus (see AppProcess.cpp).
void initAtspi();

// The AT-SPI application of pid, once it is on the desktop; null after timeout. Pumps the
// default GLib main context while waiting, so libatspi sees applications arrive.
AtspiRef waitForAtspiApplication(pid_t pid, std::chrono::milliseconds timeout);

// The AT-SPI application of pid as the desktop lists it now, or null.
AtspiRef findAtspiApplication(pid_t pid);

// The lines of a press record; empty when the file does not exist yet.
std::vector<std::string> readPressRecord(const std::filesystem::path& path);

// Reads the press record until it holds at least count lines or timeout passes.
std::vector<std::string> waitForPressRecord(const std::filesystem::path& path, std::size_t count,
                                            std::chrono::milliseconds timeout);

// A file for a GTK sample's --relabel-log (sample::kRelabelledHighlighted), made for one test and
// removed with it.
class RelabelLog final {
 public:
  RelabelLog();
  ~RelabelLog();
  RelabelLog(const RelabelLog&) = delete;
  RelabelLog& operator=(const RelabelLog&) = delete;

  // The sample's `arguments` with those that write it.
  std::vector<std::string> with(std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--relabel-log", path_.string()});
    return arguments;
  }
  // Whether the `n`th relabel (from 1) found one of Open Recent's files highlighted; false when it
  // is not recorded within a few seconds.
  bool foundAFileHighlighted(std::size_t n) const;

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
