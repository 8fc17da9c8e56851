/*
 * Keeps one append-only descriptor open for the object's lifetime and writes newline-terminated
 * lines to it, doing nothing when there is no descriptor.
 */
#include "TestSupport/SampleApp/PressRecord.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testsupport::sample {

PressRecord::PressRecord(const std::string& path) : path_(path) {
  if (path_.empty()) return;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) std::perror("tavrel-sample-app: --press-log");
}

PressRecord::~PressRecord() {
  if (fd_ >= 0) ::close(fd_);
}

void PressRecord::append(const std::string& line) const {
  if (fd_ < 0) return;
  const std::string text = line + '\n';
  std::size_t done = 0;
  // A short write advances done, so the next pass sends only the remainder; an interrupted call
  // retries with done unchanged.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("tavrel-sample-app: writing the press record");
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace testsupport::sample
