/*
 * Gives tests a scratch folder on disk and a temporary environment variable, each undone by the
 * destructor of the object that made it. Objects in one scope are undone in reverse order, so a
 * variable that names a folder is best declared after that folder.
 */
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace QuorKit::testing {

// A private folder that is removed afterwards, with helpers to fill it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-files-XXXXXX").string();
    // canonical resolves symbolic links in the temporary path, so it compares equal to paths that
    // tested code has resolved.
    if (::mkdtemp(pattern.data())) path_ = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::filesystem::path write(const std::string& name, const std::string& text,
                              mode_t mode = 0644) const {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream closes at the end of this statement, so the text is written out before
    // chmod runs.
    std::ofstream(file, std::ios::binary) << text;
    ::chmod(file.c_str(), mode);
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    // Copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (hadOld_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, so the name must outlive this object, as a string literal does.
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace QuorKit::testing
