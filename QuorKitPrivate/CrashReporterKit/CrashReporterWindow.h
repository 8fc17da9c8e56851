#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "QuorKitPrivate/CrashReporterKit/CrashReporterClient.h"

class QPushButton;
class QPlainTextEdit;
class QLabel;

namespace QuorKitPrivate {

// The state behind the crash-report window's buttons.
class CrashReporterViewModel final : public std::enable_shared_from_this<CrashReporterViewModel> {
 public:
  CrashReporterViewModel(CrashReport report, std::string email);

  const CrashReport& report() const { return report_; }
  const std::string& email() const { return email_; }
  bool showCopied() const { return showCopied_; }
  bool copyFailed() const { return copyFailed_; }
  // The last failure to open the mail composer ("" when none).
  const std::string& emailError() const { return emailError_; }

  // The report's text once its frames have names: shown, copied and mailed from then on.
  void setContents(std::string contents);

  void close();
  void reveal();
  // Copies the report; the confirmation shows for 2 s on the continuous clock.
  void copyToClipboard();
  // Opens a mailto: URL; a body too long for a URL is cut, with a note. True when opened; the
  // window ends either way unless opening failed (then it stays, with the error shown).
  bool emailReport();

  std::function<void()> onChange;

 private:
  void set(bool& field, bool value);
  CrashReport report_;
  std::string email_;
  bool showCopied_ = false;
  bool copyFailed_ = false;
  std::string emailError_;
};

// The longest mailto: URL handed to the mail application; longer ones are not opened by common
// mail handlers (about 128 KiB), so the body is cut to fit.
inline constexpr std::size_t kMaxMailURLLength = 100 * 1024;
// The mailto: URL for a report, or none when `email` does not make one.
std::optional<std::string> crashReportMailURL(const std::string& email, const std::string& appName,
                                              const std::string& contents);

// The text the details box lays out: each line cut at kMaxShownLineLength bytes, with a note. A
// report is read up to a megabyte, and one line that long keeps the text box busy for seconds;
// copying and mailing still give the whole report.
inline constexpr std::size_t kMaxShownLineLength = 4096;
std::string crashReportDisplayText(const std::string& contents);

class CrashReporterView final : public QWidget {
  Q_OBJECT
 public:
  explicit CrashReporterView(std::shared_ptr<CrashReporterViewModel> model,
                             QWidget* parent = nullptr);
  ~CrashReporterView() override;
  QPushButton* closeButton() const { return close_; }
  QPushButton* revealButton() const { return reveal_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* emailButton() const { return email_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* errorLabel() const { return error_; }
  QPlainTextEdit* details() const { return details_; }

 private:
  void render();
  std::shared_ptr<CrashReporterViewModel> model_;
  std::string shownContents_;
  QLabel* title_ = nullptr;
  QLabel* error_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* email_ = nullptr;
};

// How long the frames of a shown report may take to be named.
inline constexpr std::chrono::seconds kFrameNamingTime{10};

struct CrashReporterWindow {
  // Shows the newest unseen report, if any, in an application-modal window and returns when the
  // user has dismissed it (Close or Email Report). Marks the report seen only then. The report is
  // looked up on a worker thread; the main thread serves its events meanwhile. The window shows
  // the report as written at once; its frames are named on a worker within kFrameNamingTime, and
  // the text is replaced when the names come. Main thread only.
  static void show(const std::string& email);
};

}  // namespace QuorKitPrivate
