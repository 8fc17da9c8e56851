/*
 * Helpers for testing the updater without real settings, a remote server or a browser.
 * MemoryDefaults and FeedServer stand behind a real updater, with feedOf writing the XML to serve.
 * FakeUpdater takes the place of the whole updater client, so a test can send states by hand and
 * see which calls came in.
 */
#pragma once

#include <QApplication>

#include <QByteArray>
#include <QElapsedTimer>
#include <QLabel>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include "TestSupport/QtApp.h"

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/NetworkKit/Tests/TestHTTPServer.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterManagerClient.h"
#include "TestSupport/QtWait.h"

namespace updatertest {

inline QApplication& application() {
  return testsupport::qtApplication("UpdaterExtrasTests");
}

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  return testsupport::waitUntilDispatching(done, std::chrono::milliseconds(timeoutMs));
}

// Whether `label` shows its text as it is, markup and all.
inline bool showsAsPlainText(const QLabel* label) {
  // An AutoText label renders markup when Qt takes its text for rich text, so it passes only if
  // the text does not look like that. Labels set to rich text or Markdown fail whatever they hold.
  return label->textFormat() == Qt::PlainText ||
         (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// A user-defaults database in memory, for the keys the update code reads and writes.
struct MemoryDefaults {
  // Shared with every client made from it, so a test can set values beforehand and read what the
  // code wrote. The map has no lock, so its users must not access it from several threads at once.
  std::shared_ptr<std::map<std::string, platform::DefaultsValue>> values =
      std::make_shared<std::map<std::string, platform::DefaultsValue>>();

  QuorKit::UserDefaultsClient client() const {
    QuorKit::UserDefaultsClient c;
    auto v = values;
    c.object = [v](std::string key) -> std::optional<platform::DefaultsValue> {
      auto it = v->find(key);
      if (it == v->end()) return std::nullopt;
      return it->second;
    };
    c.string = [v](std::string key) -> std::optional<std::string> {
      auto it = v->find(key);
      if (it == v->end()) return std::nullopt;
      return platform::defaultsStringValue(&it->second);
    };
    c.bool_ = [v](std::string key) {
      auto it = v->find(key);
      // A missing key reads as false here but as nullopt through object, which is how
      // Updater::start tells an unanswered question from a refusal.
      return it != v->end() && platform::defaultsBoolValue(&it->second);
    };
    c.setBool = [v](bool value, std::string key) { (*v)[key] = value; };
    c.setAny = [v](std::optional<platform::DefaultsValue> value, std::string key) {
      if (value) {
        (*v)[key] = *value;
      } else {
        // Setting nullopt removes the key, so later reads find it absent.
        v->erase(key);
      }
    };
    return c;
  }
};

// An HTTP server on 127.0.0.1 that serves the feed at one address.
class FeedServer : public nettest::TestHTTPServer {
 public:
  void serve(QByteArray body, QByteArray status = "200 OK") {
    // The answer takes the status before the body, the reverse of this method's parameters.
    answer({nettest::Answer::Kind::respond, std::move(status), std::move(body)});
  }
  std::string url() const { return TestHTTPServer::url("/appcast.xml"); }
};

// A feed of releases given as (version, link) pairs, with release notes for each.
inline QByteArray feedOf(std::initializer_list<std::pair<const char*, const char*>> releases) {
  QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Releases</title>";
  for (const auto& [version, link] : releases) {
    // Version and link go in unescaped, so a test must pass text that is valid in XML unless it
    // wants a broken feed. An empty list gives a channel without items.
    xml += "<item><title>Version " + QByteArray(version) + "</title><version>" + version +
           "</version><description><![CDATA[Notes for " + version + "]]></description><link>" +
           link + "</link></item>";
  }
  xml += "</channel></rss>";
  return xml;
}

// A client whose settings live in the test and whose stream the test feeds.
struct FakeUpdater {
  bool checks = false, downloads = false;
  int checkCalls = 0;
  std::optional<std::chrono::system_clock::time_point> lastCheck;
  std::optional<platform::AsyncStream<UpdaterExtras::UpdaterManagerState>::Continuation> feed;
  std::vector<QUrl> opened;

  // The callbacks hold a pointer to this object, so it must stay in place and outlive every use of
  // the installed clients.
  void install(platform::DependencyValues& v) {
    UpdaterExtras::UpdaterManagerClient c;
    c.start = [this] {
      auto [stream, continuation] =
          platform::AsyncStream<UpdaterExtras::UpdaterManagerState>::makeStream();
      // Empty until the code under test calls start. A second start replaces it, and states sent
      // through it then reach only the newer stream.
      feed = continuation;
      return std::move(stream);
    };
    // Only counts the call; a test that wants a result sends the state through feed itself.
    c.checkForUpdates = [this] { ++checkCalls; };
    c.getAutomaticallyChecksForUpdates = [this] { return checks; };
    c.setAutomaticallyChecksForUpdates = [this](bool b) { checks = b; };
    c.getAutomaticallyDownloadsUpdates = [this] { return downloads; };
    c.setAutomaticallyDownloadsUpdates = [this](bool b) { downloads = b; };
    c.getLastUpdateCheckDate = [this] { return lastCheck; };
    v.set<UpdaterExtras::UpdaterManagerClient>(c);
    QuorKit::NSWorkspaceClient workspace;
    workspace.open = [this](QUrl url) {
      // Records the address and reports success, so no browser opens.
      opened.push_back(url);
      return true;
    };
    v.set<QuorKit::NSWorkspaceClient>(workspace);
  }
};

}  // namespace updatertest
