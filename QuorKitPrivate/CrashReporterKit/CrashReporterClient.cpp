/*
 * Finds the newest crash report that has not been marked seen and returns its text. The live
 * `mostRecent` lists the reports folder, dates the entries by file name through `crashReportDate`,
 * sorts them newest first and hands back the first one `readReport` accepts. `markSeen` stores a
 * report's URL in the user defaults under the key that `mostRecent` compares with; that one
 * setting is all the two share, so a report is offered again until `markSeen` gets its path.
 */
#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Files/FileIO.h"
#include "Platform/Files/XdgFolders.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {

// Setting `end` to the text's size for the last piece makes `start` size + 1, which ends the loop.
// Empty pieces are dropped, so "a--b" and "a-b-" both give "a" and "b".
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

// Signs and spaces are rejected as well as letters, so a result is never negative. The cap of nine
// digits keeps the value at 999999999 or less, which fits a 32-bit int without an overflow check.
std::optional<int> digits(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The length of `text` without a UTF-8 sequence cut short at its very end.
std::size_t withoutCutSequence(std::string_view text) {
  // Three bytes back is enough, as the longest incomplete sequence is three bytes of a four-byte
  // one. Text ending in E2 82 finds the lead byte at `back` 2 with `length` 3 and loses both
  // bytes; ending in E2 82 AC, it has `length` 3 at `back` 3 and stays whole.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    return length > back ? text.size() - back : text.size();
  }
  // Reached for empty text or when only continuation bytes were seen, as after a whole four-byte
  // sequence; malformed bytes are left for `isUTF8` to reject.
  return text.size();
}

bool isUTF8(std::string_view text) {
  // Stateless makes an incomplete sequence at the end an error instead of input held back for a
  // next call.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  // The decoding happens when its result becomes a QString.
  const QString decoded =
      decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  return !decoder.hasError();
}

// The report as text, or nothing with the reason. Only a regular file is read, and only up to
// the limit: the folder is outside input, and a fifo or a link to a device under a report's name
// must neither hang the launch nor cost it its memory.
std::optional<std::string> readReport(const std::filesystem::path& path, std::string& problem) {
  platform::files::FileHead head;
  try {
    head = platform::files::readRegularFileHead(path, kMaxCrashReportBytes);
  } catch (const std::system_error& error) {
    problem = error.code() == std::errc::invalid_argument ? "it is not a regular file"
                                                          : error.code().message();
    return std::nullopt;
  }
  std::string text(head.bytes.begin(), head.bytes.end());
  // A sequence cut by the limit is dropped; anywhere else, bytes that are not UTF-8 are no report.
  if (head.truncated) text.resize(withoutCutSequence(text));
  if (!isUTF8(text)) {
    problem = "it is not UTF-8 text";
    return std::nullopt;
  }
  if (head.truncated) {
    // Added after the UTF-8 check, so the returned text can be slightly longer than the limit. A 3
    // MiB file gives "first 1024 KiB of 3072 KiB"; the `max` keeps the total from reading smaller
    // than the part shown.
    text += "\n\n[Report truncated: only the first " + std::to_string(kMaxCrashReportBytes / 1024) +
            " KiB of " +
            std::to_string(std::max(head.size, std::uintmax_t{kMaxCrashReportBytes}) / 1024) +
            " KiB are shown.]\n";
  }
  return text;
}

// Undoes the `fromLocalFile` in `markSeen`, so that the remembered URL compares equal to a path
// from the folder listing.
std::filesystem::path urlPath(const QUrl& url) {
  return url.isLocalFile() ? std::filesystem::path(url.toLocalFile().toStdString())
                           : std::filesystem::path(url.toString().toStdString());
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> crashReportDate(
    const std::filesystem::path& file, std::string_view appName) {
  if (file.extension() != ".ips") return std::nullopt;
  const std::string base = file.stem().string();
  // The hyphen keeps "App" from matching "AppHelper-…", and removing the whole prefix before
  // splitting lets the application name contain hyphens itself.
  const std::string prefix = std::string(appName) + "-";
  if (!base.starts_with(prefix)) return std::nullopt;
  const auto pieces = splitDropEmpty(std::string_view(base).substr(prefix.size()), '-');
  // "App-2024-05-17-093015.ips" gives 2024, 05, 17 and 093015. The length check must come before
  // the `substr` calls below, which throw when they start past the end.
  if (pieces.size() != 4 || pieces[3].size() != 6) return std::nullopt;
  const auto year = digits(pieces[0]), month = digits(pieces[1]), day = digits(pieces[2]);
  const auto hour = digits(pieces[3].substr(0, 2)), minute = digits(pieces[3].substr(2, 2)),
             second = digits(pieces[3].substr(4, 2));
  // ISO 8601 calendar dates: four-digit years, two-digit months and days.
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (pieces[0].size() != 4 || pieces[1].size() != 2 || pieces[2].size() != 2) return std::nullopt;
  // The piece lengths checked above matter here: `month` and `day` hold only small values, and a
  // longer number might not survive the conversion. `ok()` then rejects dates such as 30 February.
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
      // A folder that cannot be listed counts as having no reports, which keeps the exception from
      // the caller.
      return std::nullopt;
    }
    if (entries.empty()) return std::nullopt;
    const auto appName = QuorKit::bundleName(platform::dependency<QuorKit::BundleClient>().main());
    struct Candidate {
      std::filesystem::path url;
      std::chrono::system_clock::time_point date;
    };
    std::vector<Candidate> candidates;
    for (auto& entry : entries) {
      if (auto date = crashReportDate(entry, appName)) {
        candidates.push_back({std::move(entry), *date});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
    const auto remembered =
        platform::dependency<QuorKit::UserDefaultsClient>().url(std::string(kMostRecentReportKey));
    // Newest first, and only until one reads: the folder may hold any number of large reports.
    const CrashReportReadingScope reading;
    for (auto& candidate : candidates) {
      // Returning, not continuing, is what keeps older reports from surfacing. With reports from
      // 10:00, 11:00 and 12:00 and the 11:00 one remembered, the 12:00 one is offered; if it
      // cannot be read, the search ends at 11:00.
      if (remembered && urlPath(*remembered) == candidate.url) return std::nullopt;
      std::string problem;
      auto contents = readReport(candidate.url, problem);
      if (!contents) {
        platform::Logger(platform::logs::crashReporter)
            .notice("Skipped the crash report " + candidate.url.string() + ": " + problem);
        // Nothing is remembered about a skipped report, so the next call tries it again.
        continue;
      }
      return CrashReport{std::move(candidate.url), candidate.date, std::move(*contents)};
    }
    return std::nullopt;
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
