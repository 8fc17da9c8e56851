#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

// File URLs are absolute paths.
using URL = std::filesystem::path;
// Resource keys by their system names ("NSURLIsRegularFileKey"); see URLResourceValuesWrapper.h.
using URLResourceKey = std::string;

// Standard folders, by the raw values of the search-path enumeration that the callers pass.
enum class SearchPathDirectory : std::uint32_t {
  libraryDirectory = 5,
  userDirectory = 7,
  documentDirectory = 9,
  desktopDirectory = 12,
  cachesDirectory = 13,
  applicationSupportDirectory = 14,
  downloadsDirectory = 15,
  moviesDirectory = 17,
  musicDirectory = 18,
  picturesDirectory = 19,
  applicationScriptsDirectory = 23,
};

// Domains as a bit set; only the user domain has folders of its own here.
struct SearchPathDomainMask {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t userDomainMask = 1;
  static constexpr std::uint32_t localDomainMask = 2;
  static constexpr std::uint32_t networkDomainMask = 4;
  static constexpr std::uint32_t systemDomainMask = 8;
  bool operator==(const SearchPathDomainMask&) const = default;
};

struct DirectoryEnumerationOptions {
  std::uint32_t rawValue = 0;
  static constexpr std::uint32_t skipsSubdirectoryDescendants = 1;
  static constexpr std::uint32_t skipsPackageDescendants = 2;  // Linux has no packages
  static constexpr std::uint32_t skipsHiddenFiles = 4;
  bool operator==(const DirectoryEnumerationOptions&) const = default;
};

// Attribute keys of createDirectory. Only "NSFilePosixPermissions" (an integer mode) is applied.
using FileAttributeKey = std::string;
inline const FileAttributeKey kFilePosixPermissions = "NSFilePosixPermissions";

// A depth-first walk of a folder tree, entries of a folder in name order. Symbolic links to
// folders are listed but not entered. An entry that cannot be read goes to the error handler,
// whose answer decides whether the walk goes on (without one, it goes on).
class DirectoryEnumerator {
 public:
  using ErrorHandler = std::function<bool(const URL&, const std::error_code&)>;
  virtual ~DirectoryEnumerator() = default;
  virtual std::optional<URL> nextObject() = 0;
  // Everything not yet returned.
  virtual std::vector<URL> allObjects() = 0;
  // Leaves out the contents of the folder last returned.
  virtual void skipDescendants() = 0;
  // 1 for the entries of the root folder.
  virtual int level() const = 0;
};
using DirectoryEnumeratorPtr = std::shared_ptr<DirectoryEnumerator>;

// Folders, listings and existence tests. Errors are std::system_error with the errno of the
// failed call and the path in the message.
struct FileManagerClient {
  using Keys = std::optional<std::vector<URLResourceKey>>;
  using Attributes = std::optional<std::map<FileAttributeKey, std::any>>;

  // directory, domain, appropriate-for URL, create. User domain only: the XDG folders (see
  // docs/files.md). Throws for a directory this system has no folder for.
  std::function<URL(SearchPathDirectory, SearchPathDomainMask, std::optional<URL>, bool)> url =
      platform::unimplemented<URL(SearchPathDirectory, SearchPathDomainMask, std::optional<URL>,
                                  bool)>("FileManagerClient.url", platform::unimplementedThrows);
  std::function<std::vector<URL>(SearchPathDirectory, SearchPathDomainMask)> urls =
      platform::unimplemented<std::vector<URL>(SearchPathDirectory, SearchPathDomainMask)>(
          "FileManagerClient.urls");
  // The folder's entries in name order; with skipsHiddenFiles, without dot files. Keys are a
  // prefetch hint only: values are read when asked for.
  std::function<std::vector<URL>(URL, Keys, DirectoryEnumerationOptions)> contentsOfDirectory =
      platform::unimplemented<std::vector<URL>(URL, Keys, DirectoryEnumerationOptions)>(
          "FileManagerClient.contentsOfDirectory", platform::unimplementedThrows);
  // None when the folder cannot be opened.
  std::function<std::optional<DirectoryEnumeratorPtr>(URL, Keys, DirectoryEnumerationOptions,
                                                      DirectoryEnumerator::ErrorHandler)>
      enumerator = platform::unimplemented<std::optional<DirectoryEnumeratorPtr>(
          URL, Keys, DirectoryEnumerationOptions, DirectoryEnumerator::ErrorHandler)>(
          "FileManagerClient.enumerator");
  std::function<void(URL, bool, Attributes)> createDirectory =
      platform::unimplemented<void(URL, bool, Attributes)>("FileManagerClient.createDirectory",
                                                           platform::unimplementedThrows);
  // Follows symbolic links: a dangling link does not exist.
  std::function<bool(std::string)> fileExists =
      platform::unimplemented<bool(std::string)>("FileManagerClient.fileExists", false);
  std::function<std::string(std::string)> displayName =
      platform::unimplemented<std::string(std::string)>("FileManagerClient.displayName",
                                                        std::string());
  std::function<URL()> homeDirectoryForCurrentUser = platform::unimplemented<URL()>(
      "FileManagerClient.homeDirectoryForCurrentUser", unimplementedFolder());

  // Where the unimplemented home and Application Support folders point: below /dev/null, where
  // nothing can be created, not even by root, so a test that forgot an override fails instead of
  // writing into the file system's root.
  static URL unimplementedFolder() { return "/dev/null/unimplemented"; }

  static FileManagerClient liveValue();
  static FileManagerClient testValue() { return FileManagerClient{}; }
  static FileManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "fileManagerClient";
};

}  // namespace QuorKit
