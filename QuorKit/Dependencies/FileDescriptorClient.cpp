/*
 * Opens and closes file descriptors through the Linux calls, translating the callers' option bits
 * by way of kOpenFlags and turning failures into Errno exceptions. The caller owns the descriptor
 * it gets and has to pass it to close.
 */
#include "QuorKit/Dependencies/FileDescriptorClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace QuorKit {

namespace {

// clang-format off
constexpr struct { std::uint32_t option; int flag; } kOpenFlags[] = {
    {OpenOptions::nonBlocking,     O_NONBLOCK},
    {OpenOptions::append,          O_APPEND},
    {OpenOptions::noFollow,        O_NOFOLLOW},
    {OpenOptions::create,          O_CREAT},
    {OpenOptions::truncate,        O_TRUNC},
    {OpenOptions::exclusiveCreate, O_EXCL},
    {OpenOptions::eventOnly,       O_PATH},
    {OpenOptions::directory,       O_DIRECTORY},
    {OpenOptions::closeOnExec,     O_CLOEXEC},
};
// clang-format on

}  // namespace

FileDescriptorClient FileDescriptorClient::liveValue() {
  FileDescriptorClient client;
  client.open = [](std::filesystem::path path, AccessMode mode, OpenOptions options) {
    // The AccessMode values 0, 1 and 2 equal O_RDONLY, O_WRONLY and O_RDWR on Linux, so a cast is
    // enough.
    int flags = static_cast<int>(mode) | O_CLOEXEC;
    std::uint32_t known = 0;
    for (const auto& row : kOpenFlags) {
      // Collects each bit the table knows, so that a stray one such as 0x1 is refused below before
      // anything is opened.
      known |= row.option;
      if (options.rawValue & row.option) flags |= row.flag;
    }
    if ((options.rawValue & ~known) != 0) throw Errno(EINVAL, "open " + path.string());
    int fd;
    do {
      fd = ::open(path.c_str(), flags, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Errno(errno, "open " + path.string());
    return FileDescriptor{fd};
  };
  client.close = [](FileDescriptor fd) {
    if (::close(fd) != 0 && errno != EINTR) throw Errno(errno, "close " + std::to_string(fd));
  };
  return client;
}

}  // namespace QuorKit
