/*
 * Classifies a path with Qt's MIME database and, given that result, decides whether the path can
 * be run as a script. contentTypeOfFile turns Qt's answer into standard strings; isRunnableScript
 * does no lookup itself, so the caller must pass the type of the same path.
 */
#include "Platform/Files/ContentType.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QMimeType>
#include <algorithm>
#include <fstream>

namespace platform::files {

namespace {

ContentType fromMime(const QMimeType& mime) {
  ContentType type;
  type.name = mime.name().toStdString();
  type.description = mime.comment().toStdString();
  for (const auto& ancestor : mime.allAncestors()) type.ancestors.push_back(ancestor.toStdString());
  return type;
}

bool inherits(const ContentType& type, const std::string& name) {
  return type.name == name ||
         std::find(type.ancestors.begin(), type.ancestors.end(), name) != type.ancestors.end();
}

bool startsWithShebang(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  // A file that cannot be opened or holds fewer than two bytes fails the read and counts as having
  // no shebang.
  return in.read(magic, 2) && magic[0] == '#' && magic[1] == '!';
}

}  // namespace

ContentType contentTypeOfFile(const std::filesystem::path& path) {
  const QMimeDatabase database;
  struct stat st {};
  // A failed lstat, as for a missing path, is no error: the lookup below then still runs.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fromMime(database.mimeTypeForName("inode/symlink"));
    if (S_ISDIR(st.st_mode)) return fromMime(database.mimeTypeForName("inode/directory"));
  }
  return fromMime(database.mimeTypeForFile(QString::fromStdString(path.string())));
}

bool isRunnableScript(const std::filesystem::path& path, const ContentType& type) {
  struct stat st {};
  // lstat sees the link itself, so a link to a script gives false.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // access() answers for root too: it needs at least one executable bit then.
  if (::access(path.c_str(), X_OK) != 0) return false;
  const bool textExecutable =
      inherits(type, "application/x-executable") && inherits(type, "text/plain");
  return textExecutable || startsWithShebang(path);
}

}  // namespace platform::files
