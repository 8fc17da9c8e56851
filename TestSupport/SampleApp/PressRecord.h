#pragma once
// The press record of a sample application (--press-log): one line appended per pressed item.

#include <string>

namespace testsupport::sample {

class PressRecord final {
 public:
  // An empty path records nothing.
  explicit PressRecord(const std::string& path);
  ~PressRecord();
  PressRecord(const PressRecord&) = delete;
  PressRecord& operator=(const PressRecord&) = delete;

  // False when a path was given and the file could not be opened (the error is printed).
  bool ok() const { return path_.empty() || fd_ >= 0; }

  // One write per line: with O_APPEND a reader never sees half a line, and nothing is buffered.
  void append(const std::string& line) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace testsupport::sample
