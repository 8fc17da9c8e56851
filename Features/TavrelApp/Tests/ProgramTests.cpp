#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

namespace {

// Without a display the program says so and ends with status 1. It is no crash: a crash report
// would make the next launch open the crash window before anything else.
TEST(TavrelProgram, WithoutADisplayItSaysSoAndExitsWithoutACrashReport) {
  const char* program = std::getenv("TAVREL_PROGRAM");
  ASSERT_NE(program, nullptr) << "TAVREL_PROGRAM names the program under test";
  const QString huge = ":" + QString(100'000, '9');
  struct Case {
    const char* what;
    QString display;  // empty: DISPLAY is not set
    QStringList arguments;
    QString expected;  // a part of the message
  } cases[] = {
      {"no DISPLAY", {}, {}, "DISPLAY is not set"},
      {"a display nobody serves", ":987", {}, "cannot open the X display \":987\""},
      // An empty option is its own mistake, whatever DISPLAY says.
      {"an empty -display", ":987", {"-display", ""}, "the -display option names none"},
      {"a 100,000-character DISPLAY", huge, {}, "cannot open the X display \":999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment;
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_STATE_HOME", home.filePath("state"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    if (!c.display.isEmpty()) environment.insert("DISPLAY", c.display);
    QProcess tavrel;
    tavrel.setProcessEnvironment(environment);
    tavrel.start(program, c.arguments);
    ASSERT_TRUE(tavrel.waitForFinished(60'000));
    const QString error = QString::fromUtf8(tavrel.readAllStandardError());
    EXPECT_EQ(tavrel.exitStatus(), QProcess::NormalExit) << error.toStdString();
    EXPECT_EQ(tavrel.exitCode(), 1) << error.toStdString();
    EXPECT_TRUE(error.contains(c.expected)) << error.left(300).toStdString();
    // The name is cut: a message the person cannot read to its end says nothing.
    EXPECT_LT(error.size(), 400) << error.left(300).toStdString();
    const std::filesystem::path reports =
        home.filePath("state/com.quenmoss.Tavrel/DiagnosticReports").toStdString();
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(reports, ignored) || !std::filesystem::exists(reports))
        << "a crash report was written";
  }
}

}  // namespace
