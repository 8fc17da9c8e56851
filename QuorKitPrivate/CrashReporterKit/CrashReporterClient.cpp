#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <vector>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Files/XdgFolders.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/StringClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {

std::vector<std::string> splitDropEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::optional<int> digits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Length of a UTF-8 sequence by its first byte; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

// Whether `text` is well-formed UTF-8, allowing a sequence cut short at its very end (which the
// caller then drops); `complete` is the length up to that cut.
bool isUTF8(std::string_view text, std::size_t& complete) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = sequenceLength(static_cast<unsigned char>(text[i]));
    if (n == 0) return false;
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    if (i + n > text.size()) break;
    i += n;
  }
  complete = i;
  return true;
}

// The report as text. Files up to the limit go through the string client whole; a larger file is
// read only up to the limit (a corrupt or hostile file must not cost the launch its memory).
std::optional<std::string> readReport(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size <= kMaxCrashReportBytes) {
    try {
      return platform::dependency<QuorKit::StringClient>().contentsOf(
          path, QuorKit::StringEncoding::utf8);
    } catch (...) {
      return std::nullopt;
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(kMaxCrashReportBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // The part read is checked like a whole file would be: text that is not UTF-8 is no report.
  std::size_t complete = 0;
  if (!isUTF8(head, complete)) return std::nullopt;
  head.resize(complete);
  head += "\n\n[Report truncated: only the first " + std::to_string(kMaxCrashReportBytes / 1024) +
          " KiB of " + std::to_string(size / 1024) + " KiB are shown.]\n";
  return head;
}

std::filesystem::path urlPath(const QUrl& url) {
  return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString())
                           : std::filesystem::path(url.toString().toStdString());
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> crashReportDate(
    const std::filesystem::path& file, std::string_view appName) {
  if (file.extension() != ".ips") return std::nullopt;
  const std::string base = file.stem().string();
  const std::string prefix = std::string(appName) + "-";
  if (!base.starts_with(prefix)) return std::nullopt;
  const auto pieces = splitDropEmpty(std::string_view(base).substr(prefix.size()), '-');
  if (pieces.size() != 4 || pieces[3].size() != 6) return std::nullopt;
  const auto year = digits(pieces[0]), month = digits(pieces[1]), day = digits(pieces[2]);
  const auto hour = digits(pieces[3].substr(0, 2)), minute = digits(pieces[3].substr(2, 2)),
             second = digits(pieces[3].substr(4, 2));
  // ISO 8601 calendar dates: four-digit years, two-digit months and days.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year),
                                         std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

CrashReporterClient CrashReporterClient::liveValue() {
  CrashReporterClient c;
  c.mostRecent = []() -> std::optional<CrashReport> {
    std::vector<std::filesystem::path> entries;
    try {
      entries = platform::dependency<QuorKit::FileManagerClient>().contentsOfDirectory(
          platform::files::diagnosticReportsDirectory(), std::vector<QuorKit::URLResourceKey>{},
          QuorKit::DirectoryEnumerationOptions{});
    } catch (...) {
      return std::nullopt;
    }
    if (entries.empty()) return std::nullopt;
    const auto appName = QuorKit::bundleName(platform::dependency<QuorKit::BundleClient>().main());
    std::vector<CrashReport> reports;
    for (const auto& entry : entries) {
      auto date = crashReportDate(entry, appName);
      if (!date) continue;
      auto contents = readReport(entry);
      if (!contents) continue;
      reports.push_back(CrashReport{entry, *date, std::move(*contents)});
    }
    if (reports.empty()) return std::nullopt;
    std::stable_sort(reports.begin(), reports.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
    auto remembered =
        platform::dependency<QuorKit::UserDefaultsClient>().url(std::string(kMostRecentReportKey));
    if (remembered && urlPath(*remembered) == reports.front().url) return std::nullopt;
    // Frames are written as module offsets by the handler; they get their names here.
    reports.front().contents = symbolicateCrashReport(reports.front().contents);
    return std::move(reports.front());
  };
  c.markSeen = [](std::filesystem::path url) {
    platform::dependency<QuorKit::UserDefaultsClient>().setURL(
        QUrl::fromLocalFile(QString::fromStdString(url.string())),
        std::string(kMostRecentReportKey));
  };
  return c;
}

CrashReporterClient CrashReporterClient::testValue() {
  CrashReporterClient c;
  c.mostRecent =
      platform::unimplemented<std::optional<CrashReport>()>("CrashReporterClient.mostRecent");
  c.markSeen = platform::unimplemented<void(std::filesystem::path)>("CrashReporterClient.markSeen");
  return c;
}

}  // namespace QuorKitPrivate
