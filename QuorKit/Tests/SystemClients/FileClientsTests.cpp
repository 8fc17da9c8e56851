/*
 * Runs the live file clients against the real file system and checks both what they return and how
 * they fail. A test builds its files in a temporary folder, calls a client taken from liveValue(),
 * and compares the answer with the paths, bytes or stat results it set up or read itself. Failures
 * arrive as std::system_error, which errnoOf turns into a number, so a wrong error and a missing
 * error both fail the comparison. The tests of mount lines and /proc reads call the platform
 * functions directly. Environment variables are set before the calls that depend on them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "Platform/Dependencies/Testing.h"
#include "Platform/Files/FileIO.h"
#include "Platform/Files/Mounts.h"
#include "QuorKit/Dependencies/DiskClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/StringClient.h"
#include "QuorKit/Dependencies/URLClient.h"
#include "TempFolder.h"

namespace QuorKit {
namespace {

using testing::ScopedEnvironment;
using testing::TempFolder;
namespace fs = std::filesystem;

// Gives the error number carried by a std::system_error, or 0 when the call returns normally, so
// comparing with an errno value also proves that something was thrown. An exception of another
// type is not caught here and fails the test by itself.
int errnoOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

TEST(FileManagerClient, StandardFoldersFollowTheXdgVariables) {
  TempFolder folder;
  ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
  // The XDG rules say a relative path must be ignored, so the caches folder below falls back to
  // .cache under HOME.
  ScopedEnvironment cache("XDG_CACHE_HOME", "relative/is/ignored");
  ScopedEnvironment home("HOME", (folder / "home").string());
  const auto files = FileManagerClient::liveValue();
  const SearchPathDomainMask user{SearchPathDomainMask::userDomainMask};

  // Nothing has made the data folder yet, so create true has to make the missing parents as well
  // as Scripts itself.
  const auto scripts = files.url(SearchPathDirectory::applicationScriptsDirectory, user, {}, true);
  EXPECT_EQ(scripts, folder / "data/com.quenmoss.Tavrel/Scripts");
  EXPECT_TRUE(fs::is_directory(scripts));
  EXPECT_EQ(files.url(SearchPathDirectory::applicationSupportDirectory, user, {}, false),
            folder / "data");
  EXPECT_EQ(files.url(SearchPathDirectory::cachesDirectory, user, {}, false),
            folder / "home/.cache");
  EXPECT_FALSE(fs::exists(folder / "home/.cache"));  // create false creates nothing
  EXPECT_EQ(files.homeDirectoryForCurrentUser(), folder / "home");
  EXPECT_EQ(files.urls(SearchPathDirectory::applicationSupportDirectory, user),
            std::vector<URL>{folder / "data"});

  // A folder kind with no counterpart here is refused with ENOTSUP even when creation is asked
  // for; the next check shows that a supported kind in the system domain is refused the same way.
  EXPECT_EQ(errnoOf([&] { files.url(SearchPathDirectory::libraryDirectory, user, {}, true); }),
            ENOTSUP);
  EXPECT_EQ(errnoOf([&] {
              files.url(SearchPathDirectory::applicationSupportDirectory,
                        {SearchPathDomainMask::systemDomainMask}, {}, false);
            }),
            ENOTSUP);
  // A file where the folder should be: creation fails, nothing is replaced.
  ScopedEnvironment blocked("XDG_DATA_HOME", folder.write("file", "x").string());
  // XDG_DATA_HOME now names a regular file, so the path to Scripts would run through it, and that
  // is what ENOTDIR reports.
  EXPECT_EQ(
      errnoOf([&] { files.url(SearchPathDirectory::applicationScriptsDirectory, user, {}, true); }),
      ENOTDIR);
}

TEST(FileManagerClient, ListingsAndEnumerationSkipHiddenEntriesAndReportErrors) {
  TempFolder folder;
  // b.sh is written before anything in a, so the expected lists below show sorted order and not
  // the order of creation.
  folder.write("b.sh", "");
  folder.write("a/one.sh", "");
  folder.write("a/deep/two.sh", "");
  folder.write(".hidden/three.sh", "");
  folder.write("a/.dot", "");
  const auto files = FileManagerClient::liveValue();
  const DirectoryEnumerationOptions skipHidden{
      DirectoryEnumerationOptions::skipsHiddenFiles |
      DirectoryEnumerationOptions::skipsPackageDescendants};

  // With no options the hidden folder is listed, first because '.' sorts before letters. The
  // listing stays one level deep: a/one.sh is not in it.
  EXPECT_EQ(files.contentsOfDirectory(folder.path(), std::vector<URLResourceKey>{}, {}),
            (std::vector<URL>{folder / ".hidden", folder / "a", folder / "b.sh"}));
  EXPECT_EQ(files.contentsOfDirectory(folder.path(), std::nullopt, skipHidden),
            (std::vector<URL>{folder / "a", folder / "b.sh"}));
  EXPECT_EQ(errnoOf([&] { files.contentsOfDirectory(folder / "missing", {}, {}); }), ENOENT);

  auto walk = files.enumerator(folder.path(), {}, skipHidden, {});
  ASSERT_TRUE(walk.has_value());
  // The walk gives a folder before its contents and sorts the entries of each level, so everything
  // under a comes before b.sh. Skipping hidden entries also drops a/.dot inside a visible folder
  // and three.sh, which is reached only through .hidden.
  EXPECT_EQ((*walk)->allObjects(),
            (std::vector<URL>{folder / "a", folder / "a/deep", folder / "a/deep/two.sh",
                              folder / "a/one.sh", folder / "b.sh"}));
  // A missing root gives no enumerator and no exception, unlike contentsOfDirectory, which throws
  // ENOENT for the same path.
  EXPECT_EQ(files.enumerator(folder / "missing", {}, {}, {}), std::nullopt);

  // An unreadable folder goes to the error handler; answering false ends the walk. (Root reads
  // everything, so a vanished folder stands in for an unreadable one.)
  auto stopped = files.enumerator(folder.path(), {}, skipHidden,
                                  [&](const URL& url, const std::error_code& error) {
                                    EXPECT_EQ(url, folder / "a");
                                    EXPECT_EQ(error.value(), ENOENT);
                                    return false;
                                  });
  ASSERT_TRUE(stopped.has_value());
  // The order matters: a is handed out before it is opened, so removing it between the two calls
  // makes the next step fail inside the walk. Removed any earlier, it would not be returned at
  // all.
  EXPECT_EQ((*stopped)->nextObject(), folder / "a");
  fs::remove_all(folder / "a");
  // b.sh still exists and has not been returned, so an empty answer here means the handler's false
  // ended the walk, not that the entries ran out.
  EXPECT_EQ((*stopped)->nextObject(), std::nullopt);
}

TEST(FileManagerClient, CreateDirectoryAndExistence) {
  TempFolder folder;
  const auto files = FileManagerClient::liveValue();
  // The second argument asks for missing parents to be made; without it the absent x gives ENOENT.
  EXPECT_EQ(errnoOf([&] { files.createDirectory(folder / "x/y", false, {}); }), ENOENT);
  files.createDirectory(folder / "x/y", true,
                        std::map<FileAttributeKey, std::any>{{kFilePosixPermissions, 0700}});
  // The mask keeps only the nine permission bits, so a set-group-ID bit inherited from the parent
  // folder cannot upset the comparison.
  EXPECT_EQ(fs::status(folder / "x/y").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NO_THROW(files.createDirectory(folder / "x/y", true, {}));  // already there
  // The same existing folder is accepted when parents may be made and is an error when they may
  // not.
  EXPECT_EQ(errnoOf([&] { files.createDirectory(folder / "x/y", false, {}); }), EEXIST);

  // The link itself exists but its target does not; fileExists follows links, so it answers false.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  EXPECT_TRUE(files.fileExists((folder / "x").string()));
  EXPECT_FALSE(files.fileExists((folder / "dangling").string()));
  // The name comes from the path text, with its extension kept. The root has no last component, so
  // it is shown as itself.
  EXPECT_EQ(files.displayName("/tmp/My Script.sh"), "My Script.sh");
  EXPECT_EQ(files.displayName("/"), "/");
}

TEST(DiskAndStringClients, AtomicWritesAndStrictDecoding) {
  TempFolder folder;
  const auto disk = DiskClient::liveValue();
  const auto strings = StringClient::liveValue();
  const auto file = folder / "report.ips";
  disk.write({'o', 'l', 'd'}, file, {});
  disk.write({'n', 'e', 'w'}, file, {DataWritingOptions::atomic});
  EXPECT_EQ(disk.read(file), (Bytes{'n', 'e', 'w'}));
  // Exactly one entry means the atomic write left no temporary file beside the report.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(errnoOf([&] { disk.write({}, file, {DataWritingOptions::withoutOverwriting}); }),
            EEXIST);
  // An atomic write usually ends in a rename, which replaces an existing file silently, so the ban
  // on overwriting has to be checked for this combination too.
  EXPECT_EQ(errnoOf([&] {
              disk.write({}, file,
                         {DataWritingOptions::withoutOverwriting | DataWritingOptions::atomic});
            }),
            EEXIST);
  // The refused writes carried no bytes, so a version that truncated the file before refusing
  // would show up here as empty contents.
  EXPECT_EQ(disk.read(file), (Bytes{'n', 'e', 'w'}));
  EXPECT_EQ(errnoOf([&] { disk.read(folder.path()); }), EISDIR);

  struct Case {
    std::string bytes;
    StringEncoding encoding;
    std::optional<std::string> text;  // none: EILSEQ
  };
  // The byte e9 is é in Latin-1 but lies above 7f, so the same bytes are refused as ASCII. A
  // leading UTF-8 mark is dropped from the text. UTF-16 follows its mark (ff fe: low byte first)
  // and without one is read high byte first, so 00 61 00 62 is "ab". The lengths 6 and 4 are given
  // because a zero byte would end a plain literal, and the first literal is split so that 'a' is
  // not taken as a third hex digit.
  const Case cases[] = {
      {"gr\xc3\xbc\xc3\x9f", StringEncoding::utf8, "grüß"},
      {"\xef\xbb\xbfwith mark", StringEncoding::utf8, "with mark"},
      {"bad \xff byte", StringEncoding::utf8, std::nullopt},
      {"caf\xe9", StringEncoding::isoLatin1, "café"},
      {"plain", StringEncoding::ascii, "plain"},
      {"caf\xe9", StringEncoding::ascii, std::nullopt},
      {std::string("\xff\xfe"
                   "a\0b\0",
                   6),
       StringEncoding::utf16, "ab"},
      {std::string("\0a\0b", 4), StringEncoding::utf16, "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto path = folder.write("text", c.bytes);
    if (c.text) {
      EXPECT_EQ(strings.contentsOf(path, c.encoding), *c.text);
    } else {
      EXPECT_EQ(errnoOf([&] { strings.contentsOf(path, c.encoding); }), EILSEQ);
    }
  }
}

TEST(URLClient, ResourceValuesHoldOnlyTheAskedKeys) {
  TempFolder folder;
  const auto file = folder.write("notes.txt", "hello");
  const auto urls = URLClient::liveValue();
  const auto values =
      urls.resourceValues(file, {URLResourceKeys::isRegularFile, URLResourceKeys::fileSize});
  // An empty optional never equals a value, so these comparisons also prove that the asked keys
  // are present.
  EXPECT_EQ(values.isRegularFile, true);
  EXPECT_EQ(values.fileSize, 5);
  EXPECT_EQ(values.allValues.size(), 2u);
  EXPECT_FALSE(values.isDirectory.has_value());
  EXPECT_FALSE(values.contentType.has_value());
  EXPECT_TRUE(urls.resourceValues(file, {}).allValues.empty());

  // Changing the copy must leave the original alone; the two may not share state.
  auto copy = values;
  copy.isRegularFile = false;
  EXPECT_EQ(values.isRegularFile, true);
  // A missing file is an error even when only its name is asked for, although the path alone could
  // supply that.
  EXPECT_EQ(errnoOf([&] { urls.resourceValues(folder / "missing", {URLResourceKeys::name}); }),
            ENOENT);
}

// Values from statx, listxattr and the path limits, for a file, a sparse file, a folder and a link.
TEST(URLClient, FileFactsFromTheFileSystem) {
  TempFolder folder;
  const auto dense = folder.write("dense", std::string(10000, 'x'));
  const auto sparse = folder / "sparse";
  { std::ofstream(sparse) << ""; }
  // Sets the length to 8 MiB (8 << 20 = 8388608 bytes) without writing, in contrast to the 10000
  // real bytes of dense.
  fs::resize_file(sparse, 8 << 20);  // a hole with no data blocks
  fs::create_directory(folder / "sub");
  fs::create_symlink("dense", folder / "link");
  const auto urls = URLClient::liveValue();
  const std::set<URLResourceKey> keys{URLResourceKeys::isSparse,
                                      URLResourceKeys::isSystemImmutable,
                                      URLResourceKeys::isMountTrigger,
                                      URLResourceKeys::volumeSupportsImmutableFiles,
                                      URLResourceKeys::volumeSupportsHardLinks,
                                      URLResourceKeys::volumeMaximumFileSize};
  struct Case {
    fs::path path;
    // Empty means the key has no value at all. The link row expects that although its target is a
    // regular file, so the facts are those of the link itself. The empty file is false: it has no
    // blocks, but no hole either.
    std::optional<bool> sparse;  // only regular files have holes
  };
  const Case cases[] = {{dense, false},
                        {sparse, true},
                        {folder / "sub", std::nullopt},
                        {folder / "link", std::nullopt},
                        {folder.write("empty", ""), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto values = urls.resourceValues(c.path, keys);
    EXPECT_EQ(values.isSparse, c.sparse);
    // Asked for, an immutable flag is present exactly when the file system reports it.
    ASSERT_TRUE(values.volumeSupportsImmutableFiles.has_value());
    EXPECT_EQ(values.isSystemImmutable.has_value(), *values.volumeSupportsImmutableFiles);
    // Passes for false and for an empty optional alike, since some file systems do not report the
    // flag.
    EXPECT_NE(values.isSystemImmutable, true);
    EXPECT_NE(values.isMountTrigger, true);
    EXPECT_EQ(values.volumeSupportsHardLinks, true);
    ASSERT_TRUE(values.volumeMaximumFileSize.has_value());
    // The bound is 2 GiB, 2147483648 bytes. The 64-bit one is needed because the result does not
    // fit in a 32-bit signed int.
    EXPECT_GE(*values.volumeMaximumFileSize, std::int64_t{1} << 31);
    // A key that was asked for but has no value is left out of allValues, not stored as an empty
    // entry.
    EXPECT_EQ(values.allValues.count(URLResourceKeys::isSparse), c.sparse.has_value() ? 1u : 0u);
  }

  // An extended attribute, where the file system keeps user attributes.
  const auto xattrs = std::set<URLResourceKey>{URLResourceKeys::mayHaveExtendedAttributes};
  // Where the attribute cannot be set the check is skipped, so the test still passes on such file
  // systems.
  if (::setxattr(dense.c_str(), "user.tavrel", "1", 1, 0) == 0) {
    EXPECT_EQ(urls.resourceValues(dense, xattrs).mayHaveExtendedAttributes, true);
    ::removexattr(dense.c_str(), "user.tavrel");
  }
  // Only the presence of an answer is checked: the file may carry other attributes, such as a
  // security label.
  EXPECT_TRUE(urls.resourceValues(dense, xattrs).mayHaveExtendedAttributes.has_value());
}

TEST(URLClient, VolumeFactsFromStatvfsAndMountinfo) {
  TempFolder folder;
  const auto file = folder.write("f", "data");
  const auto urls = URLClient::liveValue();
  const std::set<URLResourceKey> keys{URLResourceKeys::volumeAvailableCapacity,
                                      URLResourceKeys::volumeAvailableCapacityForImportantUsage,
                                      URLResourceKeys::volumeAvailableCapacityForOpportunisticUsage,
                                      URLResourceKeys::volumeResourceCount,
                                      URLResourceKeys::volumeSupportsVolumeSizes,
                                      URLResourceKeys::volumeIsRootFileSystem,
                                      URLResourceKeys::volumeTypeName,
                                      URLResourceKeys::volumeMountFromLocation};
  struct stat root {
  }, proc{};
  ASSERT_EQ(::stat("/", &root), 0);
  ASSERT_EQ(::stat("/proc", &proc), 0);
  // The checks below tell mounts apart by device number, so they mean nothing unless these two
  // differ.
  ASSERT_NE(root.st_dev, proc.st_dev);

  const auto rootValues = urls.resourceValues("/", keys);
  EXPECT_EQ(rootValues.volumeIsRootFileSystem, true);
  EXPECT_EQ(rootValues.volumeSupportsVolumeSizes, true);
  ASSERT_TRUE(rootValues.volumeTypeName.has_value());
  EXPECT_FALSE(rootValues.volumeTypeName->empty());

  // procfs: its own mount, no sizes, and named by its type and source.
  const auto procValues = urls.resourceValues("/proc/self", keys);
  EXPECT_EQ(procValues.volumeIsRootFileSystem, false);
  EXPECT_EQ(procValues.volumeSupportsVolumeSizes, false);
  EXPECT_EQ(procValues.volumeTypeName, "proc");
  EXPECT_EQ(procValues.volumeMountFromLocation, "proc");

  const auto values = urls.resourceValues(file, keys);
  struct stat tmp {};
  ASSERT_EQ(::stat(file.c_str(), &tmp), 0);
  // The temporary folder may lie on the root file system or on a mount of its own, so the expected
  // answer is worked out from the device numbers.
  EXPECT_EQ(values.volumeIsRootFileSystem, tmp.st_dev == root.st_dev);
  ASSERT_TRUE(values.volumeAvailableCapacity.has_value());
  // All three capacity keys give the same figure. The assertion before this rules out a match
  // between empty values.
  EXPECT_EQ(values.volumeAvailableCapacityForImportantUsage, values.volumeAvailableCapacity);
  EXPECT_EQ(values.volumeAvailableCapacityForOpportunisticUsage, values.volumeAvailableCapacity);
  ASSERT_TRUE(values.volumeResourceCount.has_value());
  EXPECT_GE(*values.volumeResourceCount, 2);  // at least the folder and the file
  EXPECT_TRUE(values.volumeTypeName.has_value());
  EXPECT_TRUE(values.volumeMountFromLocation.has_value());
}

TEST(Mounts, MountInfoLinesAreParsedAndUnescaped) {
  using platform::files::MountEntry;
  using platform::files::parseMountInfoLine;
  struct Case {
    std::string line;
    std::optional<MountEntry> entry;
  };
  // The number of optional fields before the lone "-" varies (none, one or two here), so type and
  // source must be found from that separator and not by counting. Escapes are three octal digits:
  // \040 is 32, a space, and \134 is 92, a backslash. \04 has only two digits and stays as
  // written. Raw strings hand the backslashes to the parser untouched.
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
       MountEntry{98, 0, "/mnt/parent", "ext3", "/dev/root"}},
      {"22 28 0:21 / /proc rw,relatime - proc proc rw", MountEntry{0, 21, "/proc", "proc", "proc"}},
      {R"(40 28 0:50 / /media/My\040Disk rw shared:5 unbindable - fuse.sshfs me@host:/a\134b rw)",
       MountEntry{0, 50, "/media/My Disk", "fuse.sshfs", "me@host:/a\\b"}},
      {R"(40 28 0:50 / /x\04 rw - tmpfs tmpfs rw)", MountEntry{0, 50, "/x\\04", "tmpfs", "tmpfs"}},
      {"22 28 0:21 / /proc rw,relatime shared:1 proc proc rw", std::nullopt},  // no separator
      {"22 28 0:21 / /proc rw shared:1 master:2 x - proc", std::nullopt},      // no source
      {"22 28 021 / /proc rw - proc proc rw", std::nullopt},                   // no major:minor
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseMountInfoLine(c.line), c.entry);
  }
}

// A read that fails (a process gone while its /proc files are read answers ESRCH; a folder
// answers EISDIR) is no value: it used to escape as std::ios_base::failure from a stream's
// buffer, through the whole menu read.
TEST(ProcFile, AFailedReadIsNoValueAndNeverAnException) {
  using platform::files::readProcFile;
  EXPECT_EQ(readProcFile("/proc/self"), std::nullopt);
  // This one fails on opening, the folder above on reading; both end as an empty optional.
  EXPECT_EQ(readProcFile("/nonexistent/tavrel"), std::nullopt);
  const auto stat = readProcFile("/proc/self/stat");
  ASSERT_TRUE(stat.has_value());
  // rfind with start position 0 can match only at the beginning, so this is a starts-with test.
  // The file opens with the process ID and the command name in parentheses.
  EXPECT_EQ(stat->rfind(std::to_string(::getpid()) + " (", 0), 0u);
  // The second argument caps the bytes returned; the file is longer than three, so the cap decides
  // the size.
  EXPECT_EQ(readProcFile("/proc/self/stat", 3)->size(), 3u);
}

// What the scripts folder scan reads: regular file, content type, kind.
TEST(URLClient, ScriptsAreRunnableTextExecutables) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::string contents;
    mode_t mode;
    bool regular;
    bool script;
  };
  // The name does not decide: a file without an extension and one with an unknown interpreter are
  // scripts. Taking away the execute permission, the #! line or the text form makes the answer
  // false. The ELF bytes need an explicit length of 16 because of their zeros, and the literal is
  // split so that 'E' does not join the hex escape.
  const Case cases[] = {
      {"tool.sh", "#!/bin/sh\necho hi\n", 0755, true, true},
      {"tool.py", "#!/usr/bin/env python3\nprint(1)\n", 0755, true, true},
      {"no-extension", "#!/bin/sh\necho hi\n", 0755, true, true},
      {"odd-interpreter", "#!/usr/local/bin/frobnicate\n", 0755, true, true},
      {"not-executable.sh", "#!/bin/sh\necho hi\n", 0644, true, false},
      {"notes.txt", "just words\n", 0755, true, false},
      {"binary",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
                   16),
       0755, true, false},
  };
  const auto urls = URLClient::liveValue();
  const std::set<URLResourceKey> keys{URLResourceKeys::isRegularFile, URLResourceKeys::contentType,
                                      URLResourceKeys::localizedTypeDescription};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto values = urls.resourceValues(folder.write(c.name, c.contents, c.mode), keys);
    EXPECT_EQ(values.isRegularFile, c.regular);
    // Asserted and not just expected, because the next line dereferences the optional.
    ASSERT_TRUE(values.contentType.has_value());
    EXPECT_EQ(values.contentType->conforms(UniformType::script()), c.script);
    ASSERT_TRUE(values.localizedTypeDescription.has_value());
    EXPECT_FALSE(values.localizedTypeDescription->empty());
  }
  // Reads tool.sh as the loop left it, so each case must keep its own file name.
  EXPECT_EQ(urls.resourceValues(folder / "tool.sh", keys).contentType->identifier,
            "application/x-shellscript");

  // A link to a script is not itself a regular file, and a folder is no script.
  fs::create_symlink(folder / "tool.sh", folder / "link.sh");
  const auto link = urls.resourceValues(folder / "link.sh", keys);
  EXPECT_EQ(link.isRegularFile, false);
  EXPECT_FALSE(link.contentType->conforms(UniformType::script()));
  EXPECT_FALSE(
      urls.resourceValues(folder.path(), keys).contentType->conforms(UniformType::script()));
}

TEST(URLClient, LinksBookmarksAndApplicationSupport) {
  TempFolder folder;
  const auto urls = URLClient::liveValue();
  folder.write("real/file", "");
  fs::create_directory_symlink(folder / "real", folder / "alias");
  EXPECT_EQ(urls.resolvingSymlinksInPath(folder / "alias/./file"), folder / "real/file");
  // The missing part need not exist: alias becomes real, missing/.. cancels out, and real/x is
  // returned although there is no such file.
  EXPECT_EQ(urls.resolvingSymlinksInPath(folder / "alias/missing/../x"), folder / "real/x");

  ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
  EXPECT_EQ(urls.applicationSupportDirectory(), folder / "data");

  const auto spaced = folder.write("My Script.sh", "");
  const std::string uri = "file://" + folder.path().string() + "/My%20Script.sh";
  // Starts as true so that the check after the call proves the client writes it.
  bool stale = true;
  EXPECT_EQ(urls.resolvingBookmarkData(Bytes(uri.begin(), uri.end()), {}, std::nullopt, stale),
            spaced);
  EXPECT_FALSE(stale);
  // Without a scheme the bytes are a path relative to the folder passed in, and %20 is still
  // decoded to a space.
  const std::string relative = "My%20Script.sh";
  EXPECT_EQ(
      urls.resolvingBookmarkData(Bytes(relative.begin(), relative.end()), {}, folder.path(), stale),
      spaced);
  const std::string gone = "file:///nonexistent/tavrel";
  EXPECT_EQ(
      errnoOf([&] { urls.resolvingBookmarkData(Bytes(gone.begin(), gone.end()), {}, {}, stale); }),
      ENOENT);
  // A scheme other than file is invalid input (EINVAL), kept apart from a well-formed file URI
  // whose target is gone (ENOENT).
  const std::string web = "https://example.org/x";
  EXPECT_EQ(
      errnoOf([&] { urls.resolvingBookmarkData(Bytes(web.begin(), web.end()), {}, {}, stale); }),
      EINVAL);
}

}  // namespace
}  // namespace QuorKit
