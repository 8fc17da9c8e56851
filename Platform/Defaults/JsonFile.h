#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// `$XDG_CONFIG_HOME`, or `~/.config` when it is unset or not absolute (the XDG rule).
std::optional<std::filesystem::path> userConfigDirectory();

// A domain or bundle identifier that may become one path component: reverse-DNS characters
// only, no leading dot, at most 255 bytes. Identifiers come from other applications' windows.
bool isValidDomainName(std::string_view name);

// Identity of one version of a file. A writer replaces the file by rename, so a new version has
// a new inode; size and modification time catch writers that rewrite in place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  std::int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Limits of what read() accepts. Values are decoded recursively, and a settings file is a few
// kilobytes. One value past a limit costs only its own key when the top level is an object: it is
// read past (never held in memory whole) and stands as {"$omitted": "<why>"}. A file past a
// limit as a whole is treated like one that does not parse (status corrupt, so the caller moves
// it aside and logs it) instead of crashing the program at every start or holding gigabytes.
// The bytes read through, skipped values included: a few seconds of reading at most.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t{256} << 20;
// The bytes kept of what was read, all values together.
inline constexpr std::size_t kMaxJsonKeptBytes = std::size_t{16} << 20;
// One value of a defaults file (its JSON text): far more than any setting needs.
inline constexpr std::size_t kMaxDefaultsValueBytes = std::size_t{1} << 20;
// A file nests at most kMaxJsonNesting levels, as read and as written. Its values may nest
// kMaxValueNesting deep whatever their keys: the stored form wraps a dictionary whose keys start
// with "$" in one more object (the "$dict" escape of DefaultsValue), twice the depth at most.
inline constexpr std::size_t kMaxValueNesting = 512;
inline constexpr std::size_t kMaxJsonNesting = 2 * kMaxValueNesting + 1;
// The one member of the object that holds, as its text, a value nested deeper than a file may:
// {"$nested": "<text>"}. No tag reads it, so it reads as a dictionary, and it is written back so.
inline constexpr std::string_view kHeldValueTag = "$nested";
// The one member of the object that stands for a value that could not be kept at all (too large,
// not UTF-8, not JSON): {"$omitted": "<why>"}. It reads as a dictionary like kHeldValueTag.
inline constexpr std::string_view kOmittedValueTag = "$omitted";

// The deepest nesting of arrays and objects in JSON text; brackets inside strings do not count.
// Text that is not JSON gets some number, and the parser refuses it anyway. For JSON from outside
// that is then walked recursively (written out, converted).
std::size_t jsonNestingDepth(std::string_view text);

// "; removed the older copies <names>" for a log line about a copy set aside; empty for none.
std::string removedCopiesText(const std::vector<std::filesystem::path>& removed);

// One JSON document on disk, replaced atomically and guarded across processes by flock on a
// sibling "<name>.lock" file.
class JsonFile final {
 public:
  enum class Status {
    ok,
    missing,
    corrupt,   // present but not JSON, or past the limits above: the caller moves it aside
    unusable,  // a directory, a device or fifo, or unreadable: it must never be replaced
  };
  struct ReadResult {
    Status status = Status::missing;
    nlohmann::json document;
    FileStamp stamp;
    std::string error;  // what went wrong, for the log line
    // Numbers out of the range of a double (1e400), which the document holds as the objects
    // {"$number": "<text>"}: a value no reader takes for a number, so that only the keys holding
    // them read as unreadable and the rest of the file stays. The first few, for the log line.
    std::string heldNumbers;
    // The same for values of the top-level object nested deeper than kMaxJsonNesting allows,
    // held as {"$nested": "<their text>"} (the parser and the recursive decoder never see them):
    // the first few of their keys, quoted.
    std::string heldValues;
    // The same for values of the top-level object that could not be kept (kOmittedValueTag), and
    // members whose key could not be read (left out): the first few, quoted, with the reason.
    // The file on disk still holds them; a caller that writes it back keeps a copy first.
    std::string omittedValues;
  };

  explicit JsonFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // `maxValueBytes` bounds each value of a top-level object; past it the value is omitted.
  ReadResult read(std::size_t maxValueBytes = kMaxJsonKeptBytes) const;
  // The stamp of what is on disk now, or nothing when there is no file.
  std::optional<FileStamp> currentStamp() const;

  // Temporary file in the same folder, fsync, rename over the old file, fsync of the folder.
  // Creates the folder. On failure the old file is untouched and `error` says why. A document
  // nested deeper than read() accepts is not written: it would cost the file at the next read.
  // `indent` -1 writes compact text.
  bool write(const nlohmann::json& document, std::string& error, FileStamp* written = nullptr,
             int indent = 2);

  // Renames the file to "<name>.corrupt-<UTC time>" (never over an existing file) and returns
  // the new path, or nothing with `error` set. Of the copies set aside so, only the newest
  // kKeptCopies stay (the new one always among them): a file that something keeps breaking
  // would otherwise leave one more copy at every start. The older ones removed are added to
  // `removed`, for the log line.
  std::optional<std::filesystem::path> moveAside(
      std::string& error, std::vector<std::filesystem::path>* removed = nullptr) const;
  // The same name for a second link to the file, which stays where it is: keeps the bytes of a
  // version that is about to be replaced. Older copies go as with moveAside.
  std::optional<std::filesystem::path> keepCopy(
      std::string& error, std::vector<std::filesystem::path>* removed = nullptr) const;
  static constexpr std::size_t kKeptCopies = 3;

  // Exclusive flock on the lock file for the life of the guard. A guard that could not lock
  // (read-only folder) reports it; callers then write without cross-process protection.
  class Lock final {
   public:
    explicit Lock(const JsonFile& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool locked() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }

   private:
    int fd_ = -1;
    std::string error_;
  };

 private:
  std::filesystem::path path_;
};

}  // namespace platform
