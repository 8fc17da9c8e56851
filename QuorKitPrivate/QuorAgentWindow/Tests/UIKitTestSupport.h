#pragma once

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/TextSizeClient.h"
#include "TestSupport/QtApp.h"

namespace uikittest {

// A private configuration folder, so the standard defaults of the test program start empty and
// never touch the user's.
inline const std::filesystem::path& configFolder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-uikit-XXXXXX");
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    return made;
  }();
  return folder;
}

// The test program's application: offscreen unless the program runs in the desktop session
// (`onDesktop`).
inline QApplication& application(bool onDesktop = false) {
  configFolder();
  return testsupport::qtApplication("uikit-tests", onDesktop);
}

// Runs `body` with motion reduced or not and, for labels, a text-size client of the caller's.
inline void withUIDependencies(
    bool reduceMotion, const std::function<void()>& body,
    std::function<QuorKit::CGSize(QuorKit::TextSizeCache::Key)> textSize = nullptr) {
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        v.update<QuorKit::NSWorkspaceClient>([&](QuorKit::NSWorkspaceClient& w) {
          w.accessibilityDisplayShouldReduceMotion = [reduceMotion] { return reduceMotion; };
        });
        if (textSize) {
          QuorKit::TextSizeClient t;
          t.size = textSize;
          v.set<QuorKit::TextSizeClient>(t);
        }
      },
      body);
}

}  // namespace uikittest
