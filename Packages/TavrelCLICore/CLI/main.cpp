#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

namespace {

// A caller may start us with standard input, output or error closed (`tavrel-cli list >&-`).
// The first file or socket opened would then take that descriptor, and the JSON would go into
// the X11 or D-Bus socket. This runs before every static initialiser of the program's libraries
// (priority 101 is the first one open to programs), so nothing has opened anything yet. The
// stand-in is read-only: a write to it fails, and the failed write is reported like any other.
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

}  // namespace

int main(int argc, char** argv) {
  TavrelCLICore::RunOptions options;
  options.announceWaits = ::isatty(STDERR_FILENO) == 1;
  return TavrelCLICore::runTavrelCLI(argc, argv, std::cout, std::cerr, options);
}
