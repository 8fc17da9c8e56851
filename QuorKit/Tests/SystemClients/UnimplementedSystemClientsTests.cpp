/*
 * Checks what the dependency clients do when a test uses them without supplying an implementation:
 * they report the operation by name, then throw or hand back a neutral value. Most tests build a
 * table of rows and pass it to expectRows, which runs each call under its own IssueRecorder and
 * compares the messages exactly. Cases that do not fit a row, such as a different exception type
 * or a client that must stay silent, use a recorder directly. Several calls name real paths,
 * process ids or descriptor 0, so a client that did real work would show up in the results.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/DataClient.h"
#include "QuorKit/Dependencies/DiskClient.h"
#include "QuorKit/Dependencies/DispatchSourceFileSystemObjectClient.h"
#include "QuorKit/Dependencies/DistributedNotificationCenterClient.h"
#include "QuorKit/Dependencies/FSEventStreamClient.h"
#include "QuorKit/Dependencies/FileDescriptorClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/ProcessesClient.h"
#include "QuorKit/Dependencies/RandomNumberClient.h"
#include "QuorKit/Dependencies/SecureEventInputClient.h"
#include "QuorKit/Dependencies/ServiceManagementClient.h"
#include "QuorKit/Dependencies/SoundClient.h"
#include "QuorKit/Dependencies/StringClient.h"
#include "QuorKit/Dependencies/SysctlClient.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/TextInputSourcesClient.h"
#include "QuorKit/Dependencies/URLClient.h"
#include "QuorKit/Dependencies/UnicodeUtilitiesClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKit/Dependencies/UserScriptTaskClient.h"
#include "TestSupport/WaitUntil.h"

namespace QuorKit {
namespace {

using platform::testing::IssueRecorder;

// One row per operation: the call, the report it must make, and what it must give back. A row
// "throws" when the call must end with UnimplementedError carrying `thrownName`.
struct Row {
  // Leaving out thrownName makes a row that must return normally; checks on the returned value
  // then go inside the call itself.
  Row(std::string report, std::function<void()> call, std::string thrownName = {})
      : report(std::move(report)), call(std::move(call)), thrownName(std::move(thrownName)) {}
  std::string report;
  std::function<void()> call;
  std::string thrownName;  // empty: must not throw
};

// Runs the rows in order, so a row may use what an earlier one stored in a captured variable. For
// the report "FileManagerClient.url" with thrownName "url", the call must throw UnimplementedError
// with operation "url" and leave the single message "Unimplemented: 'FileManagerClient.url'".
void expectRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.report);
    // A new recorder for each row keeps one row's messages out of the next row's comparison.
    IssueRecorder issues;
    if (row.thrownName.empty()) {
      EXPECT_NO_THROW(row.call());
    } else {
      // Only UnimplementedError is caught here. Any other exception type leaves expectRows, so the
      // rows after it do not run.
      try {
        row.call();
        ADD_FAILURE() << "did not throw";
      } catch (const platform::UnimplementedError& error) {
        EXPECT_EQ(error.operation(), row.thrownName);
      }
    }
    // Comparing the whole list catches a missing report as well as a second one from the same
    // call.
    EXPECT_EQ(issues.messages(), std::vector<std::string>{"Unimplemented: '" + row.report + "'"});
  }
}

// Operations that can throw must end with their own bare name, while the others answer with an
// empty list, nullopt, false or an empty string. The paths "/" and "/etc/hostname" are ones a real
// client could well find, so a false or a throw shows that the disk was not consulted.
TEST(UnimplementedFileClients, ReportOnceAndFinishAsDeclared) {
  const FileManagerClient files;
  const DataClient data;
  const DiskClient disk;
  const StringClient strings;
  expectRows({
      {"FileManagerClient.url",
       [&] { files.url(SearchPathDirectory::applicationScriptsDirectory, {1}, {}, true); }, "url"},
      {"FileManagerClient.urls",
       [&] {
         EXPECT_TRUE(files.urls(SearchPathDirectory::applicationSupportDirectory, {1}).empty());
       }},
      {"FileManagerClient.contentsOfDirectory", [&] { files.contentsOfDirectory("/tmp", {}, {}); },
       "contentsOfDirectory"},
      {"FileManagerClient.enumerator",
       [&] { EXPECT_EQ(files.enumerator("/tmp", {}, {}, {}), std::nullopt); }},
      {"FileManagerClient.createDirectory", [&] { files.createDirectory("/tmp/x", true, {}); },
       "createDirectory"},
      {"FileManagerClient.fileExists", [&] { EXPECT_FALSE(files.fileExists("/")); }},
      {"FileManagerClient.displayName", [&] { EXPECT_EQ(files.displayName("/tmp/a"), ""); }},
      {"FileManagerClient.homeDirectoryForCurrentUser",
       [&] {
         // The home folder is a fixed placeholder path, not the user's own; the next test checks
         // that nothing can be created beneath it.
         EXPECT_EQ(files.homeDirectoryForCurrentUser(), FileManagerClient::unimplementedFolder());
       }},
      {"DataClient.contentsOfURL", [&] { data.contentsOfURL("/etc/hostname"); }, "contentsOfURL"},
      {"DiskClient.read", [&] { disk.read("/etc/hostname"); }, "read"},
      {"DiskClient.write", [&] { disk.write({}, "/tmp/never-written", {}); }, "write"},
      {"StringClient.contentsOf",
       [&] { strings.contentsOf("/etc/hostname", StringEncoding::utf8); }, "contentsOf"},
  });
}

// Root is not held back by permission bits, so creation has to fail because of the path itself.
// The recorder is here to collect the reports that the two calls make; its messages are not
// compared.
TEST(UnimplementedFileClients, TheUnimplementedFoldersCannotBeWrittenEvenByRoot) {
  IssueRecorder issues;
  const auto home = FileManagerClient{}.homeDirectoryForCurrentUser();
  const auto support = URLClient{}.applicationSupportDirectory();
  for (const auto& folder : {home, support}) {
    std::error_code error;
    // The error_code overload returns the failure for the check below instead of throwing.
    std::filesystem::create_directories(folder / "com.quenmoss.Tavrel", error);
    EXPECT_TRUE(error) << folder;
    EXPECT_FALSE(std::filesystem::exists(folder / "com.quenmoss.Tavrel"));
    // Root could create folders under "/", so the placeholder must not be that path.
    EXPECT_NE(folder, std::filesystem::path("/"));
  }
}

// Descriptor 0 is passed to close and make on purpose: it is open as standard input, so a client
// that really closed it would be noticed by the last check.
TEST(UnimplementedWatchClients, ReportAndNeverTouchARealDescriptor) {
  const FileDescriptorClient descriptors;
  const DispatchSourceFileSystemObjectClient sources;
  const FSEventStreamClient streams;
  // Filled by the make row and used by the setEventHandler, resume, cancel, data and handle rows,
  // which therefore have to come after it.
  DispatchSourceFileSystemObjectClient::Source source;
  expectRows({
      {"FileDescriptorClient.open",
       [&] { descriptors.open("/etc/hostname", AccessMode::readOnly, {}); }, "open"},
      {"FileDescriptorClient.close", [&] { descriptors.close(0); }, "close"},
      {"DispatchSourceFileSystemObjectClient.make",
       [&] { source = sources.make(0, {FileSystemEvent::all}, nullptr); }},
      {"DispatchSourceFileSystemObjectClient.setEventHandler",
       [&] { sources.setEventHandler(source, [] {}); }},
      {"DispatchSourceFileSystemObjectClient.resume", [&] { sources.resume(source); }},
      {"DispatchSourceFileSystemObjectClient.cancel", [&] { sources.cancel(source); }},
      {"DispatchSourceFileSystemObjectClient.data",
       [&] { EXPECT_EQ(sources.data(source).rawValue, FileSystemEvent::write); }},
      {"DispatchSourceFileSystemObjectClient.handle",
       [&] { EXPECT_EQ(sources.handle(source), -1); }},
      {"FSEventStreamClient.create",
       [&] {
         // The null stream returned here is what the later rows pass to setDispatchQueue, start
         // and stop, so those must accept nullptr.
         EXPECT_EQ(streams.create({}, {"/tmp"}, kFSEventStreamEventIdSinceNow, 1, 0), nullptr);
       }},
      {"FSEventStreamClient.setDispatchQueue", [&] { streams.setDispatchQueue(nullptr, nullptr); }},
      {"FSEventStreamClient.start", [&] { EXPECT_FALSE(streams.start(nullptr)); }},
      {"FSEventStreamClient.stop", [&] { streams.stop(nullptr); }},
  });
  // The placeholder source is bound to nothing: tearing it down the way a watcher does leaves
  // standard input open.
  ASSERT_TRUE(source);
  // Cancel comes first and close second. The close must fail with -1, which shows that the source
  // did not keep the descriptor 0 it was made with.
  source->cancel();
  EXPECT_EQ(::close(source->descriptor()), -1);
  // F_GETFD gives -1 for a closed descriptor, so any other answer means standard input is still
  // open.
  EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1);
}

// These calls are checked outside expectRows because the bookmark call throws std::system_error,
// and expectRows looks for UnimplementedError.
TEST(UnimplementedURLClient, ReportsAndGivesItsOwnPlaceholders) {
  const URLClient urls;
  // Starts as true so that a client which writes false to this output argument is caught by the
  // check at the end.
  bool stale = true;
  {
    IssueRecorder issues;
    // The path comes back as given: "/a/../b" is not shortened to "/b".
    EXPECT_EQ(urls.resolvingSymlinksInPath("/a/../b"), URL("/a/../b"));
    const auto values = urls.resourceValues("/etc/hostname", {URLResourceKeys::isRegularFile});
    EXPECT_TRUE(values.allValues.empty());
    EXPECT_FALSE(values.isRegularFile.has_value());
    EXPECT_FALSE(values.contentType.has_value());
    try {
      urls.resolvingBookmarkData({}, {}, std::nullopt, stale);
      ADD_FAILURE() << "did not throw";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), ENOENT);
    }
    // One recorder covers all three calls, so this also checks that the reports arrive in call
    // order.
    EXPECT_EQ(issues.messages(),
              (std::vector<std::string>{"Unimplemented: 'URLClient.resolvingSymlinksInPath'",
                                        "Unimplemented: 'URLClient.resourceValues'",
                                        "Unimplemented: 'URLClient.resolvingBookmarkData'"}));
  }
  EXPECT_TRUE(stale);
}

TEST(UnimplementedKeyboardClients, ReportAndAnswerNeutrally) {
  const UnicodeUtilitiesClient keys;
  const SecureEventInputClient secure;
  expectRows({
      {"UnicodeUtilitiesClient.translate", [&] { EXPECT_EQ(keys.translate(0), std::nullopt); }},
      {"SecureEventInputClient.isEnabled", [&] { EXPECT_FALSE(secure.isEnabled()); }},
      {"SecureEventInputClient.events",
       [&] {
         // The report is expected from this call, and the stream it returns must already be
         // finished: the first next() gives nullopt instead of waiting.
         auto stream = secure.events(1.0);
         EXPECT_EQ(platform::blockingWait(
                       [](platform::AsyncStream<bool> s) -> platform::Task<std::optional<bool>> {
                         // The stream is a parameter and not a capture, so it lives in the
                         // coroutine's own frame for as long as the task runs.
                         co_return co_await s.next();
                       }(std::move(stream))),
                   std::nullopt);
       }},
  });
}

// Unlike the clients above, this test value is a working mock: it gives empty, null or zero
// answers and leaves the recorder empty.
TEST(UnimplementedKeyboardClients, TheDefaultMockAnswersWithoutReporting) {
  IssueRecorder issues;
  auto client = TextInputSourcesClientKey::testValue();
  EXPECT_EQ(client, TextInputSourcesClientKey::testValue());  // one shared mock
  auto source = std::make_shared<TextInputSourceMock>();
  EXPECT_EQ(client->createInputSourceList(std::nullopt, false), std::vector<InputSourceRef>{});
  EXPECT_EQ(client->copyCurrentKeyboardInputSource(), nullptr);
  EXPECT_EQ(client->getInputSourceProperty(source, kTISPropertyInputSourceID), std::nullopt);
  EXPECT_EQ(client->selectInputSource(source), 0);
  EXPECT_TRUE(issues.messages().empty());
}

// These operations return tasks, and blockingWait sits inside each row so that an error carried by
// the task surfaces where expectRows can catch it. The add row appears twice to show that a
// repeated call reports again.
TEST(UnimplementedScriptAndNotificationClients, ReportAndThrowTheirOperationNames) {
  const UserScriptTaskClient scripts;
  const UserNotificationCenterClient notifications;
  expectRows({
      {"UserScriptTaskClient.create", [&] { scripts.create("/bin/true"); }, "create"},
      {"UserScriptTaskClient.execute",
       [&] {
         platform::blockingWait(scripts.execute(std::make_shared<UserScriptTask>("/bin/true")));
       },
       "execute"},
      {"UserNotificationCenterClient.requestAuthorization",
       [&] { platform::blockingWait(notifications.requestAuthorization({})); },
       "requestAuthorization"},
      {"UserNotificationCenterClient.add",
       [&] {
         platform::blockingWait(notifications.add({"id", {"Error", "", "text"}}));
       },
       "add"},
      {"UserNotificationCenterClient.add",
       [&] {
         platform::blockingWait(notifications.add({"id", {"Error", "", "text"}}));
       },
       "add"},
  });
}

// The report names the client operation underneath, which may differ from the method called:
// isZombieProcess is reported as SysctlClient.run. Both process lookups return 0 even though they
// do nothing.
TEST(UnimplementedProcessClients, ReportAndAnswerTheirPlaceholders) {
  const ProcessesClient processes;
  const SysctlClient sysctl;
  const ServiceManagementClient login;
  const SoundClient sound;
  const RandomNumberClient random;
  // The sevens are a marker: getProcessForPID must leave them as they are, even when given the id
  // of a running process.
  ProcessSerialNumber psn{7, 7};
  ProcessInfoRec info;
  expectRows({
      {"ProcessesClient.getProcessInformation",
       [&] { EXPECT_EQ(processes.getProcessInformation(&psn, &info), 0); }},
      {"ProcessesClient.getProcessForPID",
       [&] {
         EXPECT_EQ(processes.getProcessForPID(::getpid(), &psn), 0);
         EXPECT_EQ(psn, (ProcessSerialNumber{7, 7}));  // filled nothing
       }},
      {"SysctlClient.run", [&] { EXPECT_FALSE(sysctl.isZombieProcess(::getpid())); }},
      {"ServiceManagementClient.register", [&] { login.register_(); }, "register"},
      {"ServiceManagementClient.unregister", [&] { login.unregister(); }, "unregister"},
      {"ServiceManagementClient.status", [&] { EXPECT_EQ(login.status(), std::nullopt); }},
      {"SoundClient.beep", [&] { sound.beep(); }},
      {"RandomNumberClient.generate", [&] { EXPECT_EQ(random.generate(5, 6), 0.0); }},
  });
}

// The same method is silent on testValue() and reports on a default-constructed client, yet both
// return a stream that stays open without yielding.
TEST(UnimplementedProcessClients, DistributedNotificationsReportOnlyWhenUnimplemented) {
  // Consumes the stream on a background executor, checks that the consumer is still waiting, then
  // cancels it and checks that it got no value.
  const auto drain = [](platform::AsyncStream<DistributedNotification> stream) {
    // The stream never yields: a cancelled consumer ends it.
    auto handle = platform::spawn(
        [](platform::AsyncStream<DistributedNotification> s) -> platform::Task<bool> {
          co_return (co_await s.next()).has_value();
        }(std::move(stream)),
        platform::backgroundExecutor());
    // A stream that had already finished, or that yielded something, would let the task finish
    // within these 20 ms.
    EXPECT_TRUE(
        testsupport::holdsFor([&] { return !handle.isFinished(); }, std::chrono::milliseconds(20)));
    // The task ends on its own executor some time after cancel, so the loop below waits for that
    // before the result is read.
    handle.cancel();
    while (!handle.isFinished()) std::this_thread::yield();
    EXPECT_FALSE(handle.result());
  };
  {
    IssueRecorder issues;
    drain(DistributedNotificationCenterClient::testValue().notifications("anything"));
    EXPECT_TRUE(issues.messages().empty());
  }
  // drain runs inside the row, so its expectations apply here too, and the row still demands
  // exactly one report.
  expectRows({{"DistributedNotificationCenterClient.notifications",
               [&] { drain(DistributedNotificationCenterClient{}.notifications("anything")); }}});
}

}  // namespace
}  // namespace QuorKit
