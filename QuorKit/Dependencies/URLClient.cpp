/*
 * Answers questions about files from Linux system calls: metadata, volume data, content types,
 * resolved paths and bookmark URIs. For resource values, a ValuesBuilder makes one statx call and
 * derives most fields from it, then fillVolume and fillType make further calls for keys that were
 * asked. Each value passes through set, which drops unasked keys and writes the rest both to a
 * typed field and to allValues. A failed statx throws, while a failure in a later lookup mostly
 * leaves just that value absent. Bookmarks are parsed as URIs and must name an existing local
 * item.
 */
#include "QuorKit/Dependencies/URLClient.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "Platform/Files/ContentType.h"
#include "Platform/Files/Mounts.h"
#include "Platform/Files/XdgFolders.h"

namespace QuorKit {

namespace fs = std::filesystem;
namespace keys = URLResourceKeys;

namespace {

// Seconds and nanoseconds are added before the cast, so the fraction survives as far as
// Date::duration can hold it.
Date toDate(const struct statx_timestamp& t) {
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(t.tv_sec) +
                                                         std::chrono::nanoseconds(t.tv_nsec)));
}

URLFileResourceType resourceType(mode_t mode) {
  if (S_ISREG(mode)) return "NSFileTypeRegular";
  if (S_ISDIR(mode)) return "NSFileTypeDirectory";
  // Reachable because build examines the link itself instead of its target.
  if (S_ISLNK(mode)) return "NSFileTypeSymbolicLink";
  if (S_ISCHR(mode)) return "NSFileTypeCharacterSpecial";
  if (S_ISBLK(mode)) return "NSFileTypeBlockSpecial";
  if (S_ISFIFO(mode)) return "NSFileTypeNamedPipe";
  if (S_ISSOCK(mode)) return "NSFileTypeSocket";
  return "NSFileTypeUnknown";
}

// Major 8 and minor 1 give "8,1". The comma keeps 1 and 11 distinct from 11 and 1.
std::string deviceText(std::uint32_t major, std::uint32_t minor) {
  return std::to_string(major) + "," + std::to_string(minor);
}

// The mount point: the highest folder on the way up that is still on the item's device.
URL mountPoint(const URL& item, dev_t device) {
  // Starts at the item's parent, so a caller that means a folder itself must pass it with a
  // trailing slash. With a volume mounted at /mnt/usb, /mnt/usb/a/b.txt starts at /mnt/usb/a,
  // moves up to /mnt/usb and stops there because /mnt is on another device. The root is its own
  // parent, which ends the loop.
  URL current = item.parent_path();
  for (URL parent = current.parent_path(); parent != current; parent = current.parent_path()) {
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    current = parent;
  }
  return current;
}

// Fills the fields of the asked keys that Linux has values for.
class ValuesBuilder {
 public:
  ValuesBuilder(const URL& url, const std::set<URLResourceKey>& asked) : url_(url), asked_(asked) {}

  // Call this once per builder: the result is moved out at the end. Keys that get no value here
  // are simply missing from the result.
  URLResourceValuesWrapper build() {
    struct statx sx {};
    // The birth time is not among the basic stats and has to be requested separately.
    if (::statx(AT_FDCWD, url_.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "resource values of " + url_.string());
    }
    const mode_t mode = sx.stx_mode;
    const auto name = url_.filename().string();
    set(keys::name, out_.name, name);
    set(keys::localizedName, out_.localizedName, name);
    set(keys::isRegularFile, out_.isRegularFile, S_ISREG(mode));
    set(keys::isDirectory, out_.isDirectory, S_ISDIR(mode));
    set(keys::isSymbolicLink, out_.isSymbolicLink, S_ISLNK(mode));
    set(keys::isPackage, out_.isPackage, false);
    set(keys::isHidden, out_.isHidden, !name.empty() && name.front() == '.');
    set(keys::hasHiddenExtension, out_.hasHiddenExtension, false);
    set(keys::isAliasFile, out_.isAliasFile, false);
    // Not every file system records a birth time. The returned mask tells whether the field was
    // filled, so a zero timestamp is not passed off as a date.
    if (sx.stx_mask & STATX_BTIME) set(keys::creationDate, out_.creationDate, toDate(sx.stx_btime));
    set(keys::contentAccessDate, out_.contentAccessDate, toDate(sx.stx_atime));
    set(keys::contentModificationDate, out_.contentModificationDate, toDate(sx.stx_mtime));
    set(keys::attributeModificationDate, out_.attributeModificationDate, toDate(sx.stx_ctime));
    set(keys::linkCount, out_.linkCount, std::int64_t{sx.stx_nlink});
    // A bare relative name has no parent path, and then the key stays absent.
    if (url_.has_parent_path())
      set(keys::parentDirectory, out_.parentDirectory, url_.parent_path());
    // Inode numbers are unique only within one file system, so the resource identifier puts the
    // device first: inode 42 on device 8,1 gives "8,1:42".
    const auto device = deviceText(sx.stx_dev_major, sx.stx_dev_minor);
    set(keys::fileResourceIdentifier, out_.fileResourceIdentifier,
        device + ":" + std::to_string(sx.stx_ino));
    set(keys::volumeIdentifier, out_.volumeIdentifier, device);
    set(keys::fileIdentifier, out_.fileIdentifier, std::uint64_t{sx.stx_ino});
    set(keys::preferredIOBlockSize, out_.preferredIOBlockSize, std::int64_t{sx.stx_blksize});
    set(keys::isReadable, out_.isReadable, ::access(url_.c_str(), R_OK) == 0);
    set(keys::isWritable, out_.isWritable, ::access(url_.c_str(), W_OK) == 0);
    set(keys::isExecutable, out_.isExecutable, ::access(url_.c_str(), X_OK) == 0);
    set(keys::fileSecurity, out_.fileSecurity,
        FileSecurity{sx.stx_uid, sx.stx_gid, static_cast<std::uint32_t>(mode & 07777)});
    set(keys::path, out_.path, url_.string());
    set(keys::fileResourceType, out_.fileResourceType, resourceType(mode));
    // Directories get no size values. stx_blocks counts units of 512 bytes whatever the preferred
    // block size is, so 8 blocks are 4096 bytes.
    if (!S_ISDIR(mode)) {
      const auto size = static_cast<std::int64_t>(sx.stx_size);
      const auto allocated = static_cast<std::int64_t>(sx.stx_blocks) * 512;
      set(keys::fileSize, out_.fileSize, size);
      set(keys::totalFileSize, out_.totalFileSize, size);
      set(keys::fileAllocatedSize, out_.fileAllocatedSize, allocated);
      set(keys::totalFileAllocatedSize, out_.totalFileAllocatedSize, allocated);
    }
    // The file system says which attributes it can report; an unreported one stays absent.
    if (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) {
      set(keys::isSystemImmutable, out_.isSystemImmutable,
          (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0);
    }
    // A clear bit in stx_attributes means "no" only if the mask says the file system reports that
    // attribute.
    if (sx.stx_attributes_mask & STATX_ATTR_AUTOMOUNT) {
      set(keys::isMountTrigger, out_.isMountTrigger,
          (sx.stx_attributes & STATX_ATTR_AUTOMOUNT) != 0);
    }
    set(keys::volumeSupportsImmutableFiles, out_.volumeSupportsImmutableFiles,
        (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0);
    set(keys::volumeSupportsCompression, out_.volumeSupportsCompression,
        (sx.stx_attributes_mask & STATX_ATTR_COMPRESSED) != 0);
    // Checked first to spare the system call. With a null buffer of size 0, llistxattr returns the
    // bytes the name list needs, so 0 means no attributes. Errors other than ENOTSUP leave the key
    // absent.
    if (wants(keys::mayHaveExtendedAttributes)) {
      const auto size = ::llistxattr(url_.c_str(), nullptr, 0);
      // A file system without extended attributes (ENOTSUP) cannot have any.
      if (size >= 0 || errno == ENOTSUP) {
        set(keys::mayHaveExtendedAttributes, out_.mayHaveExtendedAttributes, size > 0);
      }
    }
    // Fewer bytes allocated than the size: holes. Only regular files have holes.
    if (S_ISREG(mode)) {
      set(keys::isSparse, out_.isSparse,
          static_cast<std::uint64_t>(sx.stx_blocks) * 512 < sx.stx_size);
    }
    // Unlike statx above, this follows links. A link whose target is gone gives an error, and the
    // key stays absent.
    if (wants(keys::canonicalPath)) {
      std::error_code error;
      auto canonical = fs::canonical(url_, error);
      if (!error) set(keys::canonicalPath, out_.canonicalPath, canonical.string());
    }
    // Counts direct children, hidden ones included; the iterator leaves out "." and "..", and
    // subfolders are not entered.
    if (S_ISDIR(mode) && wants(keys::directoryEntryCount)) {
      std::error_code error;
      std::int64_t count = 0;
      for (fs::directory_iterator it(url_, error), end; !error && it != end; it.increment(error))
        ++count;
      // A listing that broke off midway is dropped, so a partial count is never reported.
      if (!error) set(keys::directoryEntryCount, out_.directoryEntryCount, count);
    }
    fillVolume(sx);
    fillType();
    // out_ is a member, so without the explicit move it would be copied.
    return std::move(out_);
  }

 private:
  bool wants(const URLResourceKey& key) const { return asked_.contains(key); }

  // Unasked keys are ignored, so build can call this without checking first. The value argument is
  // evaluated all the same, which is why lookups that cost extra work sit behind wants.
  template <class T, class V>
  void set(const URLResourceKey& key, std::optional<T>& field, V&& value) {
    if (!wants(key)) return;
    field = T(std::forward<V>(value));
    // Stores the converted field rather than the raw argument, so the typed field and allValues
    // hold the same value and type.
    out_.allValues[key] = *field;
  }

  void fillVolume(const struct statx& sx) {
    // statx reports the device in two parts; joined, they can be compared with st_dev from stat.
    const dev_t device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // These four keys all need the mount point, and the walk up the tree costs a stat per level,
    // so it is done once and only for them.
    if (wants(keys::volume) || wants(keys::isVolume) || wants(keys::volumeTypeName) ||
        wants(keys::volumeMountFromLocation)) {
      // Adding "" puts a slash at the end, which makes the folder its own starting point: the
      // parent path of "/mnt/usb/" is "/mnt/usb". Without it, a folder that is a mount point would
      // start its search on the volume above.
      const URL mount =
          S_ISDIR(sx.stx_mode) ? mountPoint(url_ / "", device) : mountPoint(url_, device);
      set(keys::volume, out_.volume, mount);
      std::error_code error;
      set(keys::isVolume, out_.isVolume, fs::equivalent(mount, url_, error) && !error);
      // Both values come from the same mount entry; if none is found, both stay absent.
      if (wants(keys::volumeTypeName) || wants(keys::volumeMountFromLocation)) {
        if (const auto entry =
                platform::files::mountOf(sx.stx_dev_major, sx.stx_dev_minor, mount)) {
          set(keys::volumeTypeName, out_.volumeTypeName, entry->type);
          set(keys::volumeMountFromLocation, out_.volumeMountFromLocation, entry->source);
        }
      }
    }
    // The item is on the root file system when its device equals that of "/".
    if (wants(keys::volumeIsRootFileSystem)) {
      struct stat root {};
      if (::stat("/", &root) == 0)
        set(keys::volumeIsRootFileSystem, out_.volumeIsRootFileSystem, root.st_dev == device);
    }
    // Must come before the early return below, which looks only at the statvfs keys.
    fillPathLimits(sx);
    // Has to list every key set from vfs below. A key left out would be answered only when one of
    // the others happened to be asked too.
    const URLResourceKey statvfsKeys[] = {keys::volumeTotalCapacity,
                                          keys::volumeAvailableCapacity,
                                          keys::volumeIsReadOnly,
                                          keys::volumeAvailableCapacityForImportantUsage,
                                          keys::volumeAvailableCapacityForOpportunisticUsage,
                                          keys::volumeResourceCount,
                                          keys::volumeSupportsVolumeSizes};
    if (std::none_of(std::begin(statvfsKeys), std::end(statvfsKeys),
                     [&](const auto& k) { return wants(k); })) {
      return;
    }
    struct statvfs vfs {};
    // A failure here leaves the capacity keys absent and does not discard the values already
    // collected.
    if (::statvfs(url_.c_str(), &vfs) != 0) return;
    // No reserve is kept back for either kind of use: both are what an unprivileged user may fill.
    const auto available = static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize);
    set(keys::volumeAvailableCapacityForImportantUsage,
        out_.volumeAvailableCapacityForImportantUsage, available);
    set(keys::volumeAvailableCapacityForOpportunisticUsage,
        out_.volumeAvailableCapacityForOpportunisticUsage, available);
    // Inodes in use; a file system without an inode table (f_files 0) has no count.
    if (vfs.f_files > 0) {
      set(keys::volumeResourceCount, out_.volumeResourceCount,
          static_cast<std::int64_t>(vfs.f_files - vfs.f_ffree));
    }
    set(keys::volumeSupportsVolumeSizes, out_.volumeSupportsVolumeSizes, vfs.f_blocks > 0);
    set(keys::volumeTotalCapacity, out_.volumeTotalCapacity,
        static_cast<std::int64_t>(vfs.f_blocks * vfs.f_frsize));
    set(keys::volumeAvailableCapacity, out_.volumeAvailableCapacity,
        static_cast<std::int64_t>(vfs.f_bavail * vfs.f_frsize));
    set(keys::volumeIsReadOnly, out_.volumeIsReadOnly, (vfs.f_flag & ST_RDONLY) != 0);
  }

  // pathconf on the item; a symbolic link is asked about the folder it is in, since pathconf
  // would follow it.
  void fillPathLimits(const struct statx& sx) {
    // Both limits come from pathconf, so neither call is made unless one of the two keys was
    // asked.
    if (!wants(keys::volumeSupportsHardLinks) && !wants(keys::volumeMaximumFileSize)) return;
    const URL where = S_ISLNK(sx.stx_mode) ? url_.parent_path() : url_;
    errno = 0;
    const long linkMax = ::pathconf(where.c_str(), _PC_LINK_MAX);
    // A limit of 1 allows just the file's own name, so hard links count as supported from 2 up.
    // pathconf returns -1 for an error or for no fixed limit, and then the key stays absent.
    if (linkMax > 0) set(keys::volumeSupportsHardLinks, out_.volumeSupportsHardLinks, linkMax > 1);
    const long bits = ::pathconf(where.c_str(), _PC_FILESIZEBITS);
    // A signed offset of `bits` bits; 64 or more is capped at the largest off_t.
    if (bits > 1) {
      // 32 bits give 2^31 - 1 = 2147483647 bytes. The cap also avoids the shift by 63, whose
      // result would not fit a positive int64.
      const auto largest = bits >= 64 ? INT64_MAX : (std::int64_t{1} << (bits - 1)) - 1;
      set(keys::volumeMaximumFileSize, out_.volumeMaximumFileSize, largest);
    }
  }

  // Reading the MIME type may read the file's first bytes: only when asked.
  void fillType() {
    // One content type lookup serves all three keys.
    if (!wants(keys::typeIdentifier) && !wants(keys::localizedTypeDescription) &&
        !wants(keys::contentType)) {
      return;
    }
    const auto type = platform::files::contentTypeOfFile(url_);
    set(keys::typeIdentifier, out_.typeIdentifier, type.name);
    set(keys::localizedTypeDescription, out_.localizedTypeDescription, type.description);
    if (wants(keys::contentType)) {
      // conformsTo begins with the type itself, followed by its ancestors, so a search of that
      // list also finds the exact type.
      UniformType uniform{type.name, {type.name}};
      uniform.conformsTo.insert(uniform.conformsTo.end(), type.ancestors.begin(),
                                type.ancestors.end());
      // The script type is added on top of the MIME ancestors, so a runnable script conforms to it
      // even if its MIME type does not descend from it.
      if (platform::files::isRunnableScript(url_, type)) {
        uniform.conformsTo.push_back(UniformType::script().identifier);
      }
      set(keys::contentType, out_.contentType, std::move(uniform));
    }
  }

  // Both references must outlive the builder. In liveValue they are the lambda's by-value
  // parameters, which last until build returns.
  const URL& url_;
  const std::set<URLResourceKey>& asked_;
  URLResourceValuesWrapper out_;
};

URL resolveBookmark(const Bytes& data, const std::optional<URL>& base) {
  const auto text =
      QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  // Strict mode turns malformed escapes into an invalid URL instead of repairing them. Empty data
  // is invalid as well and ends in EINVAL.
  QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
  if (!url.isValid())
    throw std::system_error(EINVAL, std::generic_category(), "bookmark is not a URI");
  // The slash added to the base makes it a folder: "a.sh" against /home/me gives /home/me/a.sh,
  // where without the slash it would replace "me" and give /home/a.sh.
  if (url.isRelative() && base) {
    url = QUrl::fromLocalFile(QString::fromStdString((*base / "").string())).resolved(url);
  }
  // Also catches a relative reference that came without a base, since it has no file scheme.
  if (!url.isLocalFile()) {
    throw std::system_error(EINVAL, std::generic_category(), "bookmark is not a local file");
  }
  // toLocalFile decodes the escapes, so "My%20Script.sh" becomes "My Script.sh".
  URL path(url.toLocalFile().toStdString());
  struct stat st {};
  // lstat checks the item itself, so a bookmark to a symbolic link resolves even when the link's
  // target is gone, and the link's own path is returned.
  if (::lstat(path.c_str(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), "bookmark " + path.string());
  }
  return path;
}

}  // namespace

URLClient URLClient::liveValue() {
  URLClient client;
  client.resolvingSymlinksInPath = [](URL url) {
    std::error_code error;
    auto resolved = fs::weakly_canonical(url, error);
    // If resolving fails, for example on a loop of links, the path is only tidied as text:
    // /a/./b/../c becomes /a/c.
    return error ? url.lexically_normal() : resolved;
  };
  client.resourceValues = [](URL url, std::set<URLResourceKey> asked) {
    return ValuesBuilder(url, asked).build();
  };
  client.applicationSupportDirectory = [] { return URL(platform::files::dataHome()); };
  // The options are accepted but have no effect on the result.
  client.resolvingBookmarkData = [](Bytes data, BookmarkResolutionOptions, std::optional<URL> base,
                                    bool& isStale) {
    auto path = resolveBookmark(data, base);
    // Set only after success; when resolveBookmark throws, the caller's flag keeps its old value.
    isStale = false;
    return path;
  };
  return client;
}

}  // namespace QuorKit
