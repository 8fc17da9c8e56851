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
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "Platform/Foundation/Unicode.h"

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

// An open file read one byte at a time through a buffer, up to kMaxJsonFileBytes.
class ByteSource final {
 public:
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;  // a read error (error()) or past the limit (tooLarge())

  explicit ByteSource(int fd) : fd_(fd) {}

  int next() {
    if (pushed_ != kEnd) return std::exchange(pushed_, kEnd);
    if (position_ == length_ && !fill()) return failed() ? kFailed : kEnd;
    return static_cast<unsigned char>(buffer_[position_++]);
  }
  void unget(int c) { pushed_ = c; }
  // Takes the bytes of a string up to its next quote or backslash that are in the buffer now:
  // long strings are read past without a step per byte. Appends the first `room` to `keep`.
  std::size_t takeStringBytes(std::string& keep, std::size_t room) {
    if (pushed_ != kEnd) return 0;
    std::size_t end = position_;
    while (end < length_ && buffer_[end] != '"' && buffer_[end] != '\\') ++end;
    const std::size_t taken = end - position_;
    keep.append(buffer_ + position_, std::min(taken, room));
    position_ = end;
    return taken;
  }
  int nextAfterSpace() {
    int c = next();
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = next();
    return c;
  }
  bool tooLarge() const { return tooLarge_; }
  int error() const { return error_; }

 private:
  bool failed() const { return tooLarge_ || error_ != 0; }
  bool fill() {
    if (failed()) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      // The file may grow while it is read.
      total_ += static_cast<std::size_t>(n);
      if (total_ > kMaxJsonFileBytes) {
        tooLarge_ = true;
        return false;
      }
      position_ = 0;
      length_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  char buffer_[65536];
  std::size_t position_ = 0, length_ = 0, total_ = 0;
  int pushed_ = kEnd;
  bool tooLarge_ = false;
  int error_ = 0;
};

// One JSON value as read from a ByteSource: its text while it stays within the limit, else only
// its size, so that an oversized value is read past without being held. Space between tokens is
// left out and does not count: a file written indented holds deep values in far more bytes.
struct ValueText {
  std::string text;
  std::size_t bytes = 0;
  bool complete = false;
  bool oversized(std::size_t limit) const { return bytes > limit; }
};

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Reads one value (a string, array, object or scalar) whose first byte is `c`. Only its extent is
// found here; the parser judges it. A scalar ends before the delimiter that follows it.
ValueText readValue(ByteSource& in, int c, std::size_t limit) {
  ValueText value;
  if (c < 0 || c == ',' || c == '}' || c == ']' || c == ':') return value;
  const bool scalar = c != '"' && c != '{' && c != '[';
  StringTracker strings;
  std::size_t depth = 0;
  auto keep = [&](std::size_t bytes) {
    value.bytes += bytes;
    if (value.bytes > limit && !value.text.empty()) std::string().swap(value.text);
  };
  for (;;) {
    if (scalar && (c == ',' || c == '}' || isSpace(c))) {
      in.unget(c);
      value.complete = true;
      return value;
    }
    const bool inside = strings.inside(static_cast<char>(c));
    if (inside || !isSpace(c)) {
      if (value.bytes < limit) value.text += static_cast<char>(c);
      keep(1);
    }
    if (!inside) {
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      }
    }
    if (!scalar && depth == 0 && !strings.inString) {
      value.complete = true;
      return value;
    }
    if (strings.inString && !strings.escaped) {
      keep(in.takeStringBytes(value.text, value.bytes < limit ? limit - value.bytes : 0));
    }
    c = in.next();
    if (c < 0) {
      value.complete = scalar && c == ByteSource::kEnd;
      return value;
    }
  }
}

std::string megabytes(std::size_t bytes) {
  return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB"
                                         : std::to_string(bytes) + " bytes";
}

// The first few of `items`, for a log line.
std::string firstFew(const std::vector<std::string>& items) {
  constexpr std::size_t kNamed = 3;
  std::string out;
  for (std::size_t i = 0; i < std::min(items.size(), kNamed); ++i) {
    out += (i ? ", " : "") + items[i].substr(0, 100);
  }
  if (items.size() > kNamed) out += " and " + std::to_string(items.size() - kNamed) + " more";
  return out;
}

// `text` parsed, with numbers out of the range of a double held (added to `held`); discarded when
// it is not JSON.
nlohmann::json parseValue(const std::string& text, std::vector<std::string>& held) {
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) return json;
  std::vector<std::string> numbers;
  const std::string repaired = holdOverflowingNumbers(text, numbers);
  if (numbers.empty()) return json;
  json = nlohmann::json::parse(repaired, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) held.insert(held.end(), numbers.begin(), numbers.end());
  return json;
}

// Reads the members of an object whose "{" has been read, one at a time, so that one value that
// cannot be kept costs only its own key.
struct MemberReader {
  ByteSource& in;
  std::size_t maxValueBytes;
  std::vector<std::string> heldNumbers, heldValues, omitted;
  std::size_t kept = 0;  // bytes of keys and values kept, past kMaxJsonKeptBytes: stop

  // Nothing once the closing "}" is read, else the byte where the text stopped being JSON.
  // `levels`: the objects around the values (the escape of "$" keys adds one).
  std::optional<int> read(nlohmann::json& into, std::size_t levels) {
    int c = in.nextAfterSpace();
    while (c != '}') {
      if (c != '"') return c;
      const ValueText keyText = readValue(in, c, maxValueBytes);
      if (!keyText.complete) return in.next();
      if (c = in.nextAfterSpace(); c != ':') return c;
      const auto key = nlohmann::json::parse(keyText.text, nullptr, /*allow_exceptions=*/false);
      c = in.nextAfterSpace();
      if (!key.is_string()) {
        omitted.push_back(keyText.oversized(maxValueBytes)
                              ? "a key of " + megabytes(keyText.bytes) + " (left out)"
                              : "a key that is not UTF-8 (left out)");
        if (!readValue(in, c, 0).complete) return in.next();
      } else if (const auto& name = key.get_ref<const std::string&>();
                 levels == 1 && c == '{' && name == "$dict") {
        // The stored form of a top level with "$" keys: its members are the settings.
        nlohmann::json& inner = into[name] = nlohmann::json::object();
        if (auto failed = read(inner, levels + 1)) return failed;
      } else {
        const ValueText value = readValue(in, c, maxValueBytes);
        if (!value.complete) return in.next();
        keep(into, name, value, levels);
      }
      kept += keyText.text.size();
      if (kept > kMaxJsonKeptBytes) return std::nullopt;
      if (c = in.nextAfterSpace(); c == ',') {
        c = in.nextAfterSpace();
      } else if (c != '}') {
        return c;
      }
    }
    return std::nullopt;
  }

  void keep(nlohmann::json& into, const std::string& name, const ValueText& value,
            std::size_t levels) {
    const std::string quoted = "\"" + name.substr(0, 40) + "\"";
    auto omit = [&](const std::string& why) {
      into[name] = nlohmann::json::object({{std::string(kOmittedValueTag), why}});
      omitted.push_back(quoted + ": " + why);
    };
    if (value.oversized(maxValueBytes)) {
      omit("a value of " + megabytes(value.bytes) + ", more than the " + megabytes(maxValueBytes) +
           " one value may have");
    } else if (!unicode::isValidUTF8(value.text)) {
      omit("text that is not UTF-8");
    } else if (jsonNestingDepth(value.text) + levels > kMaxJsonNesting) {
      // Held as its text: the recursive decoder cannot take it.
      into[name] = nlohmann::json::object({{std::string(kHeldValueTag), value.text}});
      heldValues.push_back(quoted);
    } else if (auto parsed = parseValue(value.text, heldNumbers); parsed.is_discarded()) {
      omit("not a JSON value");
    } else {
      into[name] = std::move(parsed);
    }
    kept += value.text.size();
  }
};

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

JsonFile::ReadResult JsonFile::read(std::size_t maxValueBytes) const {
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
  auto corrupt = [&](std::string why) {
    result.status = Status::corrupt;
    result.error = std::move(why);
    return result;
  };
  const std::string tooLarge = "the file is larger than " + megabytes(kMaxJsonFileBytes);
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxJsonFileBytes) return corrupt(tooLarge);
  ByteSource in(fd.get());
  // The byte where the text stopped being JSON: a read error, past the limit, or not JSON.
  auto notJson = [&](int c) {
    if (c == ByteSource::kFailed && !in.tooLarge()) {
      result.status = Status::unusable;
      result.error = errnoText(in.error());
      return result;
    }
    return corrupt(in.tooLarge() ? tooLarge : "the file is not valid JSON");
  };
  MemberReader members{in, maxValueBytes};
  int c = in.nextAfterSpace();
  if (c == '{') {
    result.document = nlohmann::json::object();
    if (auto failed = members.read(result.document, 1)) return notJson(*failed);
    if (members.kept > kMaxJsonKeptBytes) {
      return corrupt("its values add up to more than " + megabytes(kMaxJsonKeptBytes));
    }
    if (c = in.nextAfterSpace(); c != ByteSource::kEnd) return notJson(c);
  } else {
    // Any other document is read whole.
    std::string text;
    for (; c >= 0; c = in.next()) {
      text += static_cast<char>(c);
      if (text.size() > kMaxJsonKeptBytes) {
        return corrupt("the file is larger than " + megabytes(kMaxJsonKeptBytes));
      }
    }
    if (c == ByteSource::kFailed) return notJson(c);
    if (jsonNestingDepth(text) > kMaxJsonNesting) {
      return corrupt("the file nests values deeper than " + std::to_string(kMaxJsonNesting) +
                     " levels");
    }
    result.document = parseValue(text, members.heldNumbers);
    if (result.document.is_discarded()) {
      return corrupt(text.empty() ? "the file is empty" : "the file is not valid JSON");
    }
  }
  result.heldNumbers = firstFew(members.heldNumbers);
  result.heldValues = firstFew(members.heldValues);
  result.omittedValues = firstFew(members.omitted);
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

namespace {

constexpr std::string_view kCopyMarker = ".corrupt-";

// Where a copy set aside by setAsideAs stands among the others: its UTC time, then its number
// among copies made within the same second. Nothing for a name setAsideAs never gives `file`.
std::optional<std::pair<std::string, int>> copyOrder(const fs::path& file, const fs::path& name) {
  const std::string prefix = file.filename().string() + std::string(kCopyMarker);
  const std::string text = name.filename().string();
  if (text.size() < prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const std::string_view rest = std::string_view(text).substr(prefix.size());
  constexpr std::size_t kStampSize = 16;  // 20261215T215122Z, as utcTimestamp writes it
  if (rest.size() < kStampSize) return std::nullopt;
  for (std::size_t i = 0; i < kStampSize; ++i) {
    const char c = rest[i];
    const bool digit = c >= '0' && c <= '9';
    if ((i == 8 && c != 'T') || (i == 15 && c != 'Z') || (i != 8 && i != 15 && !digit)) {
      return std::nullopt;
    }
  }
  int number = 0;
  const std::string_view suffix = rest.substr(kStampSize);
  if (!suffix.empty()) {
    if (suffix.size() < 2 || suffix.front() != '-') return std::nullopt;
    const auto digits = suffix.substr(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size() || number <= 0) {
      return std::nullopt;
    }
  }
  return std::pair(std::string(rest.substr(0, kStampSize)), number);
}

// Removes the copies of `file` set aside before, all but the newest that keep `keep` copies
// with `made`, which stays whatever its time says (the clock may have been set back).
void removeOlderCopies(const fs::path& file, const fs::path& made, std::size_t keep,
                       std::vector<fs::path>* removed) {
  std::vector<std::pair<std::pair<std::string, int>, fs::path>> older;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.filename() == made.filename()) continue;
    auto order = copyOrder(file, path);
    struct stat st {};
    if (!order || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    older.emplace_back(std::move(*order), path);
  }
  if (older.size() < keep) return;
  std::sort(older.begin(), older.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = keep - 1; i < older.size(); ++i) {
    if (::unlink(older[i].second.c_str()) == 0 && removed != nullptr) {
      removed->push_back(older[i].second);
    }
  }
}

// The number after which a copy set aside at `stamp` sorts as the newest: one past the highest of
// the copies of that second still there (removed ones free their names), 0 when there are none.
int nextCopyNumber(const fs::path& file, const std::string& stamp) {
  int next = 0;
  std::error_code ec;
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    auto order = copyOrder(file, it->path());
    if (order && order->first == stamp) next = std::max(next, order->second + 1);
  }
  return next;
}

// Gives `file` a free name "<name>.corrupt-<UTC time>[-n]" by `rename` or `link`, never over an
// existing file, later in the copies' order than those of the same second.
std::optional<fs::path> giveCopyName(const fs::path& file, bool keepOriginal, std::string& error) {
  const std::string stamp = utcTimestamp();
  const std::string base = file.string() + std::string(kCopyMarker) + stamp;
  const int first = nextCopyNumber(file, stamp);
  for (int attempt = first; attempt < first + 100; ++attempt) {
    const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (keepOriginal) {
      if (::link(file.c_str(), target.c_str()) == 0) return fs::path(target);
      if (errno == EEXIST) continue;
      error = errnoText(errno);
      return std::nullopt;
    }
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return fs::path(target);
    }
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without RENAME_NOREPLACE: check first; the lock keeps our own writers out.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(file.c_str(), target.c_str()) == 0) return fs::path(target);
    }
    error = errnoText(errno);
    return std::nullopt;
  }
  error = "too many moved-aside files";
  return std::nullopt;
}

std::optional<fs::path> setAsideAs(const fs::path& file, bool keepOriginal, std::string& error,
                                   std::vector<fs::path>* removed) {
  auto made = giveCopyName(file, keepOriginal, error);
  if (made) removeOlderCopies(file, *made, JsonFile::kKeptCopies, removed);
  return made;
}

}  // namespace

std::string removedCopiesText(const std::vector<fs::path>& removed) {
  if (removed.empty()) return {};
  std::string text =
      removed.size() == 1 ? "; removed the older copy " : "; removed the older copies ";
  for (std::size_t i = 0; i < removed.size(); ++i) {
    if (i > 0) text += ", ";
    text += removed[i].string();
  }
  return text;
}

std::optional<fs::path> JsonFile::moveAside(std::string& error,
                                            std::vector<fs::path>* removed) const {
  return setAsideAs(path_, /*keepOriginal=*/false, error, removed);
}

std::optional<fs::path> JsonFile::keepCopy(std::string& error,
                                           std::vector<fs::path>* removed) const {
  return setAsideAs(path_, /*keepOriginal=*/true, error, removed);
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
