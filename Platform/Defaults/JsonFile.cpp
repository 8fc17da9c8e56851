#include "Platform/Defaults/JsonFile.h"

#include <fcntl.h>
#include <locale.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string errnoText(int error) {
  return std::strerror(error);
}

FileStamp stampOf(const struct stat& st) {
  return FileStamp{
      st.st_dev, st.st_ino, st.st_size,
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

class Fd final {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string utcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

// Follows JSON text one character at a time and says whether a character belongs to a string
// (its quotes included): brackets and digits there are no structure and no numbers.
struct StringTracker {
  bool inString = false;
  bool escaped = false;
  bool inside(char c) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      return true;
    }
    inString = c == '"';
    return inString;
  }
};

bool isNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// `text` with every number that no double can hold (1e400) written as the object
// {"$number": "<its text>"}; `held` gets those numbers. The parser refuses such a number and with
// it the whole file. Strings are skipped, so only numbers outside them are looked at.
std::string holdOverflowingNumbers(std::string_view text, std::vector<std::string>& held) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string out;
  out.reserve(text.size());
  StringTracker strings;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (strings.inside(c) || (c != '-' && (c < '0' || c > '9'))) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isNumberChar(text[end])) ++end;
    const std::string number(text.substr(i, end - i));
    errno = 0;
    const double value = strtod_l(number.c_str(), nullptr, cLocale);
    if (errno == ERANGE && std::isinf(value)) {
      held.push_back(number);
      out += "{\"$number\":\"" + number + "\"}";
    } else {
      out += number;
    }
    i = end;
  }
  return out;
}

// `text` with the value of every member of the top-level object that nests deeper than a file may
// replaced by the object {"$nested": "<its text>"}; `held` gets those members' keys as written.
// Left as it is when the top level is no object or a value's text is not UTF-8: the depth check
// then refuses the file as before.
std::string holdDeepValues(std::string_view text, std::vector<std::string>& held) {
  std::string out;
  out.reserve(text.size());
  StringTracker strings;
  std::size_t depth = 0;
  std::size_t keyStart = 0;
  std::string_view key;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool wasInString = strings.inString;
    if (strings.inside(c)) {
      if (depth == 1 && !wasInString) keyStart = i;
      if (depth == 1 && wasInString && !strings.inString) {
        key = text.substr(keyStart, i + 1 - keyStart);
      }
      out += c;
      continue;
    }
    if (depth == 0 && c != '{' && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return std::string(text);
    }
    if (depth == 1 && (c == '[' || c == '{')) {
      // One member's value: found whole, then kept or held.
      std::size_t end = i, level = 0, deepest = 0;
      StringTracker inner;
      for (; end < text.size(); ++end) {
        if (inner.inside(text[end])) continue;
        if (text[end] == '[' || text[end] == '{') {
          deepest = std::max(deepest, ++level);
        } else if (text[end] == ']' || text[end] == '}') {
          if (--level == 0) break;
        }
      }
      if (end == text.size()) return std::string(text);  // unterminated: not JSON anyway
      const std::string_view value = text.substr(i, end + 1 - i);
      if (deepest + 1 > kMaxJsonNesting) {
        try {
          out += nlohmann::json::object({{std::string(kHeldValueTag), std::string(value)}}).dump();
        } catch (const nlohmann::json::exception&) {
          return std::string(text);  // not UTF-8: not JSON anyway
        }
        held.emplace_back(key);
      } else {
        out += value;
      }
      i = end;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    out += c;
  }
  return out;
}

// The first few of `items`, for a log line.
std::string firstFew(const std::vector<std::string>& items) {
  constexpr std::size_t kNamed = 3;
  std::string out;
  for (std::size_t i = 0; i < std::min(items.size(), kNamed); ++i) {
    out += (i ? ", " : "") + items[i].substr(0, 40);
  }
  if (items.size() > kNamed) out += " and " + std::to_string(items.size() - kNamed) + " more";
  return out;
}

}  // namespace

std::size_t jsonNestingDepth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  StringTracker strings;
  for (char c : text) {
    if (strings.inside(c)) continue;
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::optional<fs::path> userConfigDirectory() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".config";
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".config";
  }
  return std::nullopt;
}

bool isValidDomainName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.front() == '-') {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

JsonFile::JsonFile(fs::path path) : path_(std::move(path)) {}

std::optional<FileStamp> JsonFile::currentStamp() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

JsonFile::ReadResult JsonFile::read() const {
  ReadResult result;
  // O_NONBLOCK: a fifo put where the file belongs must not hang the program at start.
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return result;
    result.status = Status::unusable;
    result.error = errnoText(error);
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    result.status = Status::unusable;
    result.error = errnoText(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = Status::unusable;
    result.error = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    return result;
  }
  result.stamp = stampOf(st);
  auto tooLarge = [&] {
    result.status = Status::corrupt;
    result.error = "the file is larger than " + std::to_string(kMaxJsonFileBytes >> 20) + " MB";
    return result;
  };
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxJsonFileBytes) return tooLarge();
  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.status = Status::unusable;
      result.error = errnoText(errno);
      return result;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (text.size() > kMaxJsonFileBytes) return tooLarge();
  }
  if (jsonNestingDepth(text) > kMaxJsonNesting) {
    std::vector<std::string> held;
    text = holdDeepValues(text, held);
    result.heldValues = firstFew(held);
  }
  if (jsonNestingDepth(text) > kMaxJsonNesting) {
    result.status = Status::corrupt;
    result.error =
        "the file nests values deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    return result;
  }
  result.document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (result.document.is_discarded()) {
    std::vector<std::string> held;
    const std::string repaired = holdOverflowingNumbers(text, held);
    if (!held.empty()) {
      result.document = nlohmann::json::parse(repaired, nullptr, /*allow_exceptions=*/false);
      result.heldNumbers = firstFew(held);
    }
  }
  if (result.document.is_discarded()) {
    result.status = Status::corrupt;
    result.error = text.empty() ? "the file is empty" : "the file is not valid JSON";
    return result;
  }
  result.status = Status::ok;
  return result;
}

bool JsonFile::write(const nlohmann::json& document, std::string& error, FileStamp* written,
                     int indent) {
  const fs::path folder = path_.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder.string() + ": " + ec.message();
    return false;
  }
  // Invalid UTF-8 cannot come from a parsed file; from a caller it becomes U+FFFD rather than an
  // exception that would lose the whole write.
  const std::string text =
      document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace) +
      (indent >= 0 ? "\n" : "");
  if (jsonNestingDepth(text) > kMaxJsonNesting) {
    error = "the document nests values deeper than " + std::to_string(kMaxJsonNesting) +
            " levels and would not be read back";
    return false;
  }

  std::string tmpl = (folder / ("." + path_.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    error = "cannot create a temporary file in " + folder.string() + ": " + errnoText(errno);
    return false;
  }
  auto fail = [&](std::string what) {
    error = std::move(what) + ": " + errnoText(errno);
    ::unlink(tmpl.c_str());
    return false;
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("cannot set the mode of " + tmpl);
  if (!writeAll(fd.get(), text)) return fail("cannot write " + tmpl);
  if (::fsync(fd.get()) != 0) return fail("cannot sync " + tmpl);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("cannot stat " + tmpl);
  if (::close(fd.release()) != 0) return fail("cannot close " + tmpl);
  if (::rename(tmpl.c_str(), path_.c_str()) != 0) {
    return fail("cannot rename " + tmpl + " to " + path_.string());
  }
  // The rename is durable only once the folder itself is synced.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  if (written != nullptr) *written = stampOf(st);
  return true;
}

std::optional<fs::path> JsonFile::moveAside(std::string& error) const {
  const std::string base = path_.string() + ".corrupt-" + utcTimestamp();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return fs::path(target);
    }
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without RENAME_NOREPLACE: check first; the lock keeps our own writers out.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(path_.c_str(), target.c_str()) == 0) return fs::path(target);
    }
    error = errnoText(errno);
    return std::nullopt;
  }
  error = "too many moved-aside files";
  return std::nullopt;
}

JsonFile::Lock::Lock(const JsonFile& file) {
  const fs::path lockPath = file.path().string() + ".lock";
  std::error_code ec;
  fs::create_directories(lockPath.parent_path(), ec);
  fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) {
    error_ = "cannot open " + lockPath.string() + ": " + errnoText(errno);
    return;
  }
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error_ = "cannot lock " + lockPath.string() + ": " + errnoText(errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

JsonFile::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

}  // namespace platform
