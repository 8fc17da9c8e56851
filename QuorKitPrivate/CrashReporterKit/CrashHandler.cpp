/*
 * Writes a text report when the process receives a fatal signal, then lets the signal take its
 * former course. installCrashHandler does the preparation that may allocate: it opens the report
 * folder, formats the fixed header, sets up a signal stack and saves the previous signal actions
 * in gPrepared. handleFatalSignal later works from that state, and writeReport sends its text
 * through gWriter. The buffers are shared by all threads, so the writing flag admits one thread;
 * it is not cleared again, which limits a process to one report.
 */
#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Files/XdgFolders.h"
#include "Platform/Foundation/BundleIdentity.h"

namespace QuorKitPrivate {

namespace {

// Everything below runs inside the signal handler: only async-signal-safe calls (open, openat,
// read, write, close, renameat, clock_gettime, getpid, syscall, sigaction, raise, nanosleep) and
// libunwind's local unwinding, on static storage prepared at installation.

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kMaxFrames = 128;

// Filled by installCrashHandler and read in the handler. The texts are fixed arrays so that the
// handler need not allocate, and previous is indexed by signal number.
struct Prepared {
  int folder = -1;
  char appName[128] = {};
  char header[2048] = {};
  std::size_t headerLength = 0;
  struct sigaction previous[NSIG] = {};
  std::atomic<int> writing{0};
};
Prepared gPrepared;

// A fixed buffer that is written out whenever it fills.
struct Writer {
  int fd = -1;
  char buffer[8192];
  std::size_t used = 0;

  // Continues after a partial write. If a write fails, the rest of the buffer is dropped, but used
  // still returns to 0 so that put stays inside the array.
  void flush() {
    std::size_t done = 0;
    while (done < used) {
      const ssize_t n = ::write(fd, buffer + done, used - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used = 0;
  }
  // Flushes only when the next byte finds the buffer full, so text can remain here until someone
  // calls flush.
  void put(const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
      if (used == sizeof buffer) flush();
      buffer[used++] = text[i];
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  // Digits come out lowest first and are then printed in reverse. The do loop makes 0 print as
  // "0", and 24 places are enough for a 64-bit value in base 10 (20 digits) or base 16 (16
  // digits).
  void number(std::uint64_t value, unsigned base = 10, int width = 0) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0 && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0) put(&digits[--n], 1);
  }
  void hex(std::uint64_t value) {
    put("0x");
    number(value, 16);
  }
};
Writer gWriter;
// Set while this thread reads a crash report (CrashReportReadingScope). Initial-exec: reading it
// in the handler must not allocate.
__attribute__((tls_model("initial-exec"))) thread_local int tReadingReport = 0;
// Static because 256 KiB would not fit on the 64 KiB signal stack. A longer map is cut off at this
// size.
char gMaps[256 * 1024];
std::size_t gMapsLength = 0;

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV (Segmentation fault)";
    case SIGBUS:
      return "SIGBUS (Bus error)";
    case SIGILL:
      return "SIGILL (Illegal instruction)";
    case SIGFPE:
      return "SIGFPE (Arithmetic exception)";
    case SIGABRT:
      return "SIGABRT (Aborted)";
    case SIGTRAP:
      return "SIGTRAP (Trace trap)";
  }
  return "signal";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), integer arithmetic only.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Integer division rounds towards zero, so negative day counts are shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the civil year is one higher.
  y += m <= 2;
}

// "<app>-YYYY-MM-DD-HHMMSS.ips" for `seconds` since the epoch, UTC.
void reportName(char* out, std::size_t size, std::int64_t seconds) {
  std::int64_t year;
  unsigned month, day;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Before the epoch the remainder is negative: -1 second becomes second 86399 of day -1.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  civilFromDays(days, year, month, day);
  char text[256];
  std::size_t n = 0;
  // Stops one place short of the end, which leaves room for the terminator.
  auto add = [&](const char* s) {
    while (*s && n + 1 < sizeof text) text[n++] = *s++;
  };
  auto addNumber = [&](std::uint64_t v, int width) {
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && k < 24);
    while (k < width) digits[k++] = '0';
    while (k > 0 && n + 1 < sizeof text) text[n++] = digits[--k];
  };
  add(gPrepared.appName);
  add("-");
  addNumber(static_cast<std::uint64_t>(year), 4);
  add("-");
  addNumber(month, 2);
  add("-");
  addNumber(day, 2);
  add("-");
  // A remainder of 3725 seconds gives 01, 02 and 05, written without separators as "010205".
  addNumber(static_cast<std::uint64_t>(rest / 3600), 2);
  addNumber(static_cast<std::uint64_t>(rest / 60 % 60), 2);
  addNumber(static_cast<std::uint64_t>(rest % 60), 2);
  add(".ips");
  text[n] = '\0';
  std::size_t i = 0;
  for (; i + 1 < size && text[i]; ++i) out[i] = text[i];
  out[i] = '\0';
}

void readMaps() {
  gMapsLength = 0;
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (;;) {
    const ssize_t n = ::read(fd, gMaps + gMapsLength, sizeof gMaps - gMapsLength);
    if (n <= 0) break;
    gMapsLength += static_cast<std::size_t>(n);
    if (gMapsLength == sizeof gMaps) break;
  }
  ::close(fd);
}

// Moves p past the digits it reads and stops at the first character that is not a lower-case hex
// digit. From "7f00-" it returns 0x7f00 and leaves p at the dash.
std::uint64_t parseHex(const char*& p, const char* end) {
  std::uint64_t v = 0;
  while (p < end) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    v = v * 16 + digit;
    ++p;
  }
  return v;
}

// Writes "<module>+0x<file offset>" for `pc` from the maps read at the crash; "???" when no
// mapped file holds it.
void writeLocation(std::uint64_t pc) {
  const char* line = gMaps;
  const char* end = gMaps + gMapsLength;
  while (line < end) {
    const char* eol = line;
    while (eol < end && *eol != '\n') ++eol;
    const char* p = line;
    const std::uint64_t start = parseHex(p, eol);
    if (p < eol && *p == '-') ++p;
    const std::uint64_t stop = parseHex(p, eol);
    // The end address is exclusive, so an address equal to stop belongs to a later mapping.
    if (pc >= start && pc < stop) {
      // perms, offset, dev, inode, path
      while (p < eol && *p == ' ') ++p;
      while (p < eol && *p != ' ') ++p;
      while (p < eol && *p == ' ') ++p;
      const std::uint64_t offset = parseHex(p, eol);
      // Skips the device and inode fields to reach the path.
      for (int field = 0; field < 2; ++field) {
        while (p < eol && *p == ' ') ++p;
        while (p < eol && *p != ' ') ++p;
      }
      while (p < eol && *p == ' ') ++p;
      if (p < eol && *p == '/') {
        gWriter.put(p, static_cast<std::size_t>(eol - p));
        gWriter.put("+");
        // Turns the address into a position in the file: with start 0x7000, offset 0x1000 and pc
        // 0x7234 this prints 0x1234, which does not depend on where the module was loaded.
        gWriter.hex(pc - start + offset);
        return;
      }
      break;
    }
    line = eol + 1;
  }
  gWriter.put("???");
}

// The padding makes the index column four characters wide; kMaxFrames keeps the index to three
// digits.
void writeFrame(unsigned index, std::uint64_t pc) {
  gWriter.number(index);
  gWriter.put(index < 10 ? "   " : index < 100 ? "  " : " ");
  writeLocation(pc);
  gWriter.put("  ");
  gWriter.hex(pc);
  gWriter.put("\n");
}

void writeReport(int signal, siginfo_t* info, void* context) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  char name[200];
  char temporary[240];
  int fd = -1;
  // If a report with this second's name exists, the next second is tried, up to ten names in all.
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    reportName(name, sizeof name, now.tv_sec + attempt);
    // Written under a hidden name and renamed when complete: the lookup never sees half a report.
    std::size_t n = 0;
    temporary[n++] = '.';
    // The 5 reserves room for ".tmp" and the terminator.
    for (const char* s = name; *s && n + 5 < sizeof temporary; ++s) temporary[n++] = *s;
    for (const char* s = ".tmp"; *s; ++s) temporary[n++] = *s;
    temporary[n] = '\0';
    struct stat existing;
    if (::fstatat(gPrepared.folder, name, &existing, 0) == 0) continue;
    fd = ::openat(gPrepared.folder, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  // Without a file there is no report, but the handler still passes the signal on.
  if (fd < 0) return;
  gWriter.fd = fd;
  gWriter.used = 0;
  readMaps();

  gWriter.put(gPrepared.header, gPrepared.headerLength);
  gWriter.put("PID:             ");
  gWriter.number(static_cast<std::uint64_t>(::getpid()));
  gWriter.put("\nCrashed Thread:  ");
  gWriter.number(static_cast<std::uint64_t>(::syscall(SYS_gettid)));
  gWriter.put("\nTime (UTC):      ");
  // Skips the app name and its dash, then takes the 17 characters of YYYY-MM-DD-HHMMSS from the
  // report name.
  gWriter.put(name + std::strlen(gPrepared.appName) + 1, 17);
  gWriter.put("\n\nException Type:  ");
  gWriter.put(signalName(signal));
  gWriter.put("\nException Code:  ");
  // The code is printed as unsigned, so -6 appears as 4294967290.
  gWriter.number(static_cast<std::uint64_t>(static_cast<std::uint32_t>(info ? info->si_code : 0)));
  // For these signals the kernel supplies a fault address in si_addr; for SIGABRT that field has
  // no such meaning.
  if (info && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
    gWriter.put(" at ");
    gWriter.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  gWriter.put("\n\nBacktrace:\n");

  unw_cursor_t cursor;
  unw_context_t local;
  bool started = false;
  // Starting from the interrupted context makes the first frame the faulting instruction. The
  // fallback starts here instead, so its trace begins with the handler's own frames.
  if (context &&
      unw_init_local2(&cursor, static_cast<unw_context_t*>(context), UNW_INIT_SIGNAL_FRAME) == 0) {
    started = true;
  } else if (unw_getcontext(&local) == 0 && unw_init_local(&cursor, &local) == 0) {
    started = true;
  }
  unsigned index = 0;
  if (started) {
    do {
      unw_word_t pc = 0;
      if (unw_get_reg(&cursor, UNW_REG_IP, &pc) != 0 || pc == 0) break;
      writeFrame(index++, pc);
    } while (index < kMaxFrames && unw_step(&cursor) > 0);
  }
  if (index == 0) gWriter.put("(no frames)\n");

  gWriter.put("\nBinary Images:\n");
  gWriter.put(gMaps, gMapsLength);
  // Sends out what is still buffered; without it the end of the report would be lost when the
  // descriptor closes.
  gWriter.flush();
  ::fsync(fd);
  ::close(fd);
  ::renameat(gPrepared.folder, temporary, gPrepared.folder, name);
}

// Ends by restoring the previous action for the signal. The signal is blocked while its own
// handler runs, so one raised at the end stays pending and is delivered under the restored action
// once this returns.
void handleFatalSignal(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (tReadingReport > 0) {
    // No report about reading a report: the process still dies of the signal below.
  } else if (gPrepared.writing.exchange(1) == 0) {
    writeReport(signal, info, context);
  } else {
    // Another thread is writing its report: give it time before the process dies.
    timespec wait{2, 0};
    ::nanosleep(&wait, nullptr);
  }
  // Hand the signal on as if this handler had not been there: the previous disposition (the
  // default one terminates and may dump core).
  ::sigaction(signal, &gPrepared.previous[signal], nullptr);
  errno = savedErrno;
  // A fault raised by the kernel recurs when the instruction is retried; a signal sent by a
  // process (abort, kill) must be sent again.
  if (!info || info->si_code <= 0) ::raise(signal);
}

void append(std::string& header, const char* label, const std::string& value) {
  header += label;
  header += value;
  header += '\n';
}

}  // namespace

// A counter lets scopes nest, and being per thread it leaves reports for other threads switched
// on. A scope must end on the thread that began it.
CrashReportReadingScope::CrashReportReadingScope() {
  ++tReadingReport;
}
CrashReportReadingScope::~CrashReportReadingScope() {
  --tReadingReport;
}

// Returns false, with no signal action changed, if the folder cannot be opened. An empty folder
// argument selects the default reports directory.
bool installCrashHandler(const std::string& appName, const std::filesystem::path& folder) {
  const auto target = folder.empty() ? platform::files::diagnosticReportsDirectory() : folder;
  std::error_code error;
  // The error is not looked at because the open below decides whether the folder is usable.
  std::filesystem::create_directories(target, error);
  // The descriptor stays open so that the handler can create and rename files relative to it
  // without building a full path.
  const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  if (gPrepared.folder >= 0) ::close(gPrepared.folder);
  gPrepared.folder = fd;
  std::snprintf(gPrepared.appName, sizeof gPrepared.appName, "%s", appName.c_str());

  std::string header;
  char executable[4096] = {};
  // readlink adds no terminator, so the returned length marks the end of the path.
  const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  utsname system{};
  ::uname(&system);
  append(header, "Process:         ", appName);
  append(header,
         "Path:            ", n > 0 ? std::string(executable, static_cast<std::size_t>(n)) : "?");
  append(header, "Identifier:      ", std::string(platform::kTavrelBundleIdentifier));
  append(header, "OS Version:      ",
         std::string(system.sysname) + " " + system.release + " " + system.machine);
  // A header longer than 2047 characters is cut, and the length is taken afterwards from what was
  // kept.
  std::snprintf(gPrepared.header, sizeof gPrepared.header, "%s", header.c_str());
  gPrepared.headerLength = std::strlen(gPrepared.header);

  // Resolve libunwind's entry points now, not on the first crash.
  unw_context_t context;
  unw_cursor_t cursor;
  unw_getcontext(&context);
  unw_init_local(&cursor, &context);

  // A stack overflow leaves no stack for the handler: it runs on an alternate one.
  static char* alternate = nullptr;
  // Allocated once and not freed, because the kernel keeps using this memory as the signal stack.
  if (!alternate) {
    constexpr std::size_t kAlternateStack = 64 * 1024;
    alternate = static_cast<char*>(std::malloc(kAlternateStack));
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = kAlternateStack;
    ::sigaltstack(&stack, nullptr);
  }

  struct sigaction action {};
  action.sa_sigaction = handleFatalSignal;
  // SA_SIGINFO passes the fault details and the interrupted context to the handler, and SA_ONSTACK
  // makes it run on the alternate stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kFatalSignals) ::sigaction(signal, &action, &gPrepared.previous[signal]);
  return true;
}

}  // namespace QuorKitPrivate
