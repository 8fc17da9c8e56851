/*
 * Gives the defaults tests a scratch folder, a recorder for log messages and small file helpers.
 * Tests put files under a TempFolder, read them back or look for copies moved aside, and search
 * the messages a LogCapture gathered. Both classes work by scope: the constructor sets up and the
 * destructor undoes it.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Logging/Logger.h"

namespace platform::testing {

// A private folder, removed afterwards.
class TempFolder final {
 public:
  explicit TempFolder(
      const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    // mkdtemp creates the folder and overwrites the six X characters in place, so it needs a
    // writable string.
    std::string pattern = parent / "tavrel-defaults-XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects every log line while alive.
class LogCapture final {
 public:
  LogCapture() { setLogSinkForTesting(&LogCapture::sink, this); }
  ~LogCapture() { setLogSinkForTesting(nullptr, nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Searches the copy from lines(), which takes the lock itself; locking here as well would
  // deadlock, as the mutex is not recursive.
  bool contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static void sink(void* context, LogLevel, std::string_view, std::string_view,
                   std::string_view message) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->lines_.emplace_back(message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A file whose size cannot be read, such as a missing one, gives the same empty string as an empty
// file.
inline std::string readText(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::ifstream in(path, std::ios::binary);
  std::string text(size, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

// The copies of unreadable files that the store moved aside in folder.
inline std::vector<std::filesystem::path> movedAside(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

}  // namespace platform::testing
