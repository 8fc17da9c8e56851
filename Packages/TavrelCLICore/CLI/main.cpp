#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "Packages/TavrelCLICore/CLI/CommandsModule.h"
#include "Packages/TavrelCLICore/Internal/CommandLine.h"

namespace {

// A caller may start us with standard input, output or error closed (`tavrel-cli list >&-`).
// The first file or socket opened would then take that descriptor, and the JSON would go into
// the X11 or D-Bus socket. This runs before every static initialiser of the program's libraries
// (priority 101 is the first one open to programs), and before the commands module and its
// libraries are loaded, so nothing has opened anything yet. The stand-in is read-only: a write
// to it fails, and the failed write is reported like any other.
__attribute__((constructor(101))) void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      ::_exit(1);
    }
  }
}

// The commands module beside this program, or the reason it cannot be loaded.
TavrelCLIRunCommand loadCommands(std::string& why) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    why = std::string("cannot find the program's own file: ") + std::strerror(errno);
    return nullptr;
  }
  std::string path(self, static_cast<std::size_t>(length));
  path.erase(path.rfind('/') + 1);
  path += TAVREL_CLI_COMMANDS_MODULE;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? ::dlsym(module, kTavrelCLIRunCommandSymbol) : nullptr;
  if (entry == nullptr) {
    const char* error = ::dlerror();
    why = error ? error : path + ": no entry point";
    return nullptr;
  }
  return reinterpret_cast<TavrelCLIRunCommand>(entry);
}

}  // namespace

int main(int argc, char** argv) {
  // A press's close that an ended `select` handed on goes to the module as it is.
  const bool keepsClose = argc == 3 && std::strcmp(argv[1], TavrelCLICore::kKeepPressClose) == 0;
  if (!keepsClose) {
    const TavrelCLICore::CommandLine commandLine =
        TavrelCLICore::parseCommandLine(argc, argv, std::cout, std::cerr);
    if (commandLine.finished) return *commandLine.finished;
  }
  std::string why;
  const TavrelCLIRunCommand run = loadCommands(why);
  if (run == nullptr) {
    return TavrelCLICore::writeError(std::cerr,
                                     "tavrel-cli is not installed completely: " + why + ".");
  }
  const int status = run(argc, argv, ::isatty(STDERR_FILENO) == 1 ? 1 : 0);
  // The result is written and flushed by now. Ending here skips the teardown of the module's
  // libraries, whose threads (the accessibility backend, the executors) are still running: a
  // static destroyed under one of them would turn a finished command into a crash at exit.
  std::fflush(nullptr);
  ::_exit(status);
}
