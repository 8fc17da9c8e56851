#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform::files {

// What the shared MIME database (through Qt's QMimeDatabase) says about a file.
struct ContentType {
  std::string name;                    // "application/x-shellscript"
  std::string description;             // "shell script", in the current locale
  std::vector<std::string> ancestors;  // every type it inherits from, nearest first
  bool operator==(const ContentType&) const = default;
};

// By the file's name and contents; symbolic links and folders by what they are
// (inode/symlink, inode/directory), never by what a link points at.
ContentType contentTypeOfFile(const std::filesystem::path& path);

// A script is a file that can be run directly: its executable bit is set for this process, and
// the MIME database calls its type a text executable (it inherits both application/x-executable
// and text/plain: shell, Python, Perl, Ruby and the like) or it starts with "#!". A binary
// executable is not a script, nor is a script without its executable bit, which could only be
// run by choosing an interpreter for it.
bool isRunnableScript(const std::filesystem::path& path, const ContentType& type);

}  // namespace platform::files
