/*
 * Reads and writes files with POSIX calls, repeating open, read and write when a signal interrupts
 * them. A Descriptor owns each opened file, so a throw from fail() still closes it. readProcFile
 * reports failure as an empty optional, while the other public functions throw. An atomic
 * writeFile fills and syncs a temporary file before it touches the target's name.
 */
#include "Platform/Files/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace platform::files {

namespace {

// Takes the error from errno, so call it before anything else can change that; where no system
// call failed, the caller sets errno first.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

class Descriptor final {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void writeAll(int fd, const Bytes& bytes, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
}

// umask() can only be read by setting it, which races with other threads creating files; the
// kernel shows it in /proc instead.
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  // Without a Umask line a new file gets 0666 & ~022, which is 0644.
  return 022;
}

}  // namespace

Bytes readFile(const std::filesystem::path& path) {
  Descriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("stat", path);
  // open() with O_RDONLY succeeds on a folder, so it is turned away here with an errno set by
  // hand.
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    fail("read", path);
  }
  Bytes bytes;
  // The size only saves reallocations; the loop reads until read() returns 0, so a file that
  // reports size 0 or grows is still read to its end.
  bytes.reserve(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0);
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

FileHead readRegularFileHead(const std::filesystem::path& path, std::size_t limit) {
  Descriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) fail("open", path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("stat", path);
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    fail("read a file that is not a regular one:", path);
  }
  FileHead head;
  head.size = static_cast<std::uintmax_t>(st.st_size);
  // One byte past the limit tells whether there is more, also when the file grows meanwhile.
  head.bytes.resize(std::min<std::uintmax_t>(head.size, limit) + 1);
  std::size_t used = 0;
  while (used < head.bytes.size()) {
    const ssize_t n = ::read(fd.get(), head.bytes.data() + used, head.bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    // A full buffer that is still within the limit means the file outgrew its reported size. The
    // buffer is never empty, so doubling always makes room: size 3 and limit 100 start with 4
    // bytes, then 8, up to 101.
    if (used == head.bytes.size() && used <= limit)
      head.bytes.resize(std::min(used * 2, limit + 1));
  }
  // For a 10-byte file and limit 4 the buffer holds 5 bytes; used reaches 5, truncated is set and
  // the fifth byte is cut off.
  head.truncated = used > limit;
  head.bytes.resize(std::min(used, limit));
  return head;
}

std::optional<std::string> readProcFile(const std::filesystem::path& path, std::size_t limit) {
  const Descriptor fd(openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buffer[16384];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes, WriteOptions options) {
  if (!options.atomic) {
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (options.withoutOverwriting ? O_EXCL : O_TRUNC);
    Descriptor fd(openRetrying(path.c_str(), flags, 0666));
    if (fd.get() < 0) fail("open", path);
    writeAll(fd.get(), bytes, path);
    // release() comes first so that the destructor does not close the number again; closing by
    // hand lets a late write error be reported.
    if (::close(fd.release()) != 0) fail("close", path);
    return;
  }
  // The temporary file must be in the target's folder, since rename() and link() do not work
  // across file systems.
  auto temporary = path;
  temporary += ".XXXXXX";
  std::string pattern = temporary.string();
  Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("create temporary file for", path);
  struct Cleanup {
    std::string path;
    bool active = true;
    ~Cleanup() {
      if (active) ::unlink(path.c_str());
    }
  } cleanup{pattern};
  // mkostemp makes the file 0600; give it the mode an ordinary new file would get.
  ::fchmod(fd.get(), 0666 & ~currentUmask());
  writeAll(fd.get(), bytes, path);
  if (::fsync(fd.get()) != 0) fail("sync", path);
  if (::close(fd.release()) != 0) fail("close", path);
  // After link() the file has two names, so cleanup stays active and removes the temporary one;
  // after rename() that name is gone, and cleanup is switched off.
  if (options.withoutOverwriting) {
    // link() refuses an existing target, where rename() would replace it.
    if (::link(pattern.c_str(), path.c_str()) != 0) fail("write", path);
  } else if (::rename(pattern.c_str(), path.c_str()) != 0) {
    fail("rename over", path);
  } else {
    cleanup.active = false;
  }
}

}  // namespace platform::files
