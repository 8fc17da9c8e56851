// tavrel-cli as a person runs it: against the sample application and mousepad in the private
// desktop session, one whole process per command.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport/AppProcess.h"

extern char** environ;

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Runs tavrel-cli with `args`; `environment` entries replace or (with an empty value) drop
// variables of this process's environment.
Result cli(std::vector<std::string> args,
           std::vector<std::pair<std::string, std::string>> environment = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (auto& [name, value] : environment) replaced |= entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  for (auto& [name, value] : environment) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  args.insert(args.begin(), TAVREL_CLI_PATH);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Result result;
  if (spawned != 0) return result;
  std::string errText;
  std::thread errReader([&] { errText = drain(err[0]); });
  result.out = drain(out[0]);
  errReader.join();
  result.err = errText;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

nlohmann::json items(const Result& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line of JSON";
  nlohmann::json parsed = nlohmann::json::parse(r.out);
  EXPECT_EQ(parsed.size(), 1u);
  return parsed.at("items");
}

const nlohmann::json* findByPath(const nlohmann::json& list, std::vector<std::string> path) {
  for (const auto& item : list) {
    if (item.at("path").get<std::vector<std::string>>() == path) return &item;
  }
  return nullptr;
}

std::vector<std::string> indicesArgs(const nlohmann::json& item) {
  std::vector<std::string> args{"select"};
  for (int i : item.at("indices").get<std::vector<int>>()) args.push_back(std::to_string(i));
  return args;
}

constexpr const char* kNotFound =
    "Error: Failed to select this menu item. Please try again later.\n";

// Runs first: nothing is on screen yet.
TEST(TavrelCLIDesktop, WithoutAnApplicationEveryCommandFailsCleanly) {
  for (auto args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"select", "0", "0"}}) {
    Result r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Failed to get the menu bar owning application.\n");
  }
  Result help = cli({});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("select"), std::string::npos);
}

TEST(TavrelCLIDesktop, SampleApplicationListAndSelectAgree) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  nlohmann::json list = items(cli({"list"}));

  const nlohmann::json* saveAs = findByPath(list, {"File", "Save As\xE2\x80\xA6"});
  ASSERT_NE(saveAs, nullptr) << list.dump();
  EXPECT_EQ(saveAs->value("shortcut", ""), "\xE2\x8C\x83\xE2\x87\xA7S");
  EXPECT_FALSE(saveAs->contains("mark"));
  // Disabled items and submenu entries are not listed; the items of a submenu are.
  EXPECT_EQ(findByPath(list, {"File", "Print\xE2\x80\xA6"}), nullptr);
  EXPECT_NE(findByPath(list, {"File", "Open \xE2\x80\xA2 Recent", "todo.md"}), nullptr);
  EXPECT_EQ(findByPath(list, {"File", "Open \xE2\x80\xA2 Recent"}), nullptr);
  // A line feed in a title is shown as a bullet between the lines.

  // Pressing an item by the indices list printed reaches the application.
  const nlohmann::json* newItem = findByPath(list, {"File", "New"});
  ASSERT_NE(newItem, nullptr);
  Result pressed = cli(indicesArgs(*newItem));
  EXPECT_EQ(pressed.status, 0) << pressed.err;
  EXPECT_EQ(pressed.out, "");
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(5)),
            std::vector<std::string>{"File > New"});

  // The item after Save As… is the disabled Print….
  auto printArgs = indicesArgs(*saveAs);
  printArgs.back() = std::to_string(std::stoi(printArgs.back()) + 1);
  Result disabled = cli(printArgs);
  EXPECT_EQ(disabled.status, 1);
  EXPECT_EQ(disabled.err,
            "Error: Failed to click this menu item because it\xE2\x80\x99s disabled. Please try "
            "again later.\n");

  for (auto args : {std::vector<std::string>{"select", "0", "99", "0"},
                    std::vector<std::string>{"select", "0", "0", "0", "0"},
                    std::vector<std::string>{"select", "0", "0", "-1"}}) {
    Result r = cli(args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_EQ(r.err, kNotFound);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testsupport::readPressRecord(app.pressLog()).size(), 1u) << "nothing else pressed";
}

TEST(TavrelCLIDesktop, PredicatesExcludeItemsAndMalformedOnesAreRefused) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  nlohmann::json all = items(cli({"list"}));
  nlohmann::json withoutEdit = items(cli({"list", "-p", "path BEGINSWITH \"Edit\""}));
  EXPECT_NE(findByPath(all, {"Edit", "Undo"}), nullptr);
  EXPECT_EQ(findByPath(withoutEdit, {"Edit", "Undo"}), nullptr);
  EXPECT_NE(findByPath(withoutEdit, {"File", "New"}), nullptr);
  EXPECT_LT(withoutEdit.size(), all.size());

  Result everything = cli({"list", "--predicate", "depth == 0"});
  EXPECT_EQ(everything.status, 1);
  EXPECT_EQ(everything.err,
            "Error: Menu items found but all have been excluded because of your rules. Consider "
            "relaxing them.\n");

  for (const char* bad :
       {"title ==", "title CONTAINS[x] \"a\"", "foo == 1", "(((", "title == 'a"}) {
    Result r = cli({"list", "-p", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
}

TEST(TavrelCLIDesktop, WithoutTheAccessibilityBusTheErrorSaysSo) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  const std::vector<std::pair<std::string, std::string>> noBus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-test-bus"},
      {"AT_SPI_BUS_ADDRESS", ""}};
  Result list = cli({"list"}, noBus);
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err,
            "Error: No Accessibility permissions. Grant access in System Settings\xE2\x80\xA6\n");
  Result select = cli({"select", "0", "0", "0"}, noBus);
  EXPECT_EQ(select.status, 1);
  EXPECT_EQ(select.err, list.err);
  EXPECT_TRUE(testsupport::readPressRecord(app.pressLog()).empty());
}

TEST(TavrelCLIDesktop, MousepadListsItsMenusWithShortcutsAndMarks) {
  testsupport::AppProcess app = testsupport::startMousepad();
  nlohmann::json list = items(cli({"list"}));
  EXPECT_GT(list.size(), 100u);
  bool anyMark = false;
  for (const auto& item : list) {
    EXPECT_EQ(item.value("bundle_id", ""), "org.xfce.mousepad");
    anyMark |= item.contains("mark");
  }
  EXPECT_TRUE(anyMark) << "mousepad has checked items (e.g. View options)";
  const nlohmann::json* newWindow = findByPath(list, {"File", "New"});
  ASSERT_NE(newWindow, nullptr);
  EXPECT_EQ(newWindow->value("shortcut", ""), "\xE2\x8C\x83N");
  EXPECT_EQ(cli(indicesArgs(*newWindow)).status, 0);
}

}  // namespace
