#pragma once

#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"

namespace crashtest {

// A private state folder ($XDG_STATE_HOME) with the reports folder in it, removed afterwards.
struct StateHome {
  std::filesystem::path root;
  std::filesystem::path reports;
  StateHome() {
    char pattern[] = "/tmp/tavrel-crash-XXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("XDG_STATE_HOME", root.c_str(), 1);
    reports = root / "com.quenmoss.Tavrel" / "DiagnosticReports";
  }
  ~StateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::string& contents) const {
    std::filesystem::create_directories(reports);
    std::ofstream(reports / name, std::ios::binary) << contents;
    return reports / name;
  }
};

// The user defaults' URL values, in memory.
struct Defaults {
  std::shared_ptr<std::map<std::string, QUrl>> urls =
      std::make_shared<std::map<std::string, QUrl>>();
  QuorKit::UserDefaultsClient client() const {
    QuorKit::UserDefaultsClient c;
    auto urls = this->urls;
    c.url = [urls](std::string key) -> std::optional<QUrl> {
      auto it = urls->find(key);
      if (it == urls->end()) return std::nullopt;
      return it->second;
    };
    c.setURL = [urls](std::optional<QUrl> url, std::string key) {
      if (url) {
        (*urls)[key] = *url;
      } else {
        urls->erase(key);
      }
    };
    return c;
  }
};

// The lookup's real file access, an application named Tavrel and in-memory defaults.
inline platform::DependencySetup lookupDependencies(const Defaults& defaults) {
  return [defaults](platform::DependencyValues& v) {
    v.set<QuorKit::FileManagerClient>(QuorKit::FileManagerClient::liveValue());
    v.set<QuorKit::UserDefaultsClient>(defaults.client());
    QuorKit::BundleClient bundles;
    bundles.main = [] {
      return QuorKit::Bundle{"/usr/share/tavrel", "com.quenmoss.Tavrel",
                             QuorKit::InfoDictionary{{"CFBundleName", "Tavrel"}}};
    };
    v.set<QuorKit::BundleClient>(bundles);
  };
}

}  // namespace crashtest
