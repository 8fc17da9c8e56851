#include "QuorKitPrivate/CrashReporterKit/CrashReporterWindow.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <chrono>
#include <stop_token>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSPasteboardClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenForUser.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

namespace QuorKitPrivate {

namespace {
constexpr auto kCopiedConfirmation = std::chrono::seconds(2);

std::string cutNote(const std::filesystem::path& path) {
  return "\n\n[The report was cut to fit into an e-mail; the whole report is " + path.string() +
         "]";
}

// The longest prefix of `text` no longer than `bytes` that ends on a whole UTF-8 sequence.
std::string utf8Head(const std::string& text, std::size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}
}  // namespace

std::string crashReportDisplayText(const std::string& contents) {
  std::string shown;
  shown.reserve(contents.size());
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = contents.size();
    const std::size_t length = end - start;
    if (length <= kMaxShownLineLength) {
      shown.append(contents, start, length);
    } else {
      // One byte more, so that a character cut at the limit is seen and left out whole.
      const std::string head =
          utf8Head(contents.substr(start, kMaxShownLineLength + 1), kMaxShownLineLength);
      shown += head + " [" + std::to_string(length - head.size()) + " more bytes not shown]";
    }
    if (!lastLine) shown += '\n';
    start = end + 1;
  }
  return shown;
}

std::optional<std::string> crashReportMailURL(const std::string& email, const std::string& appName,
                                              const std::string& contents) {
  // Only a plain address: anything that could add headers or change the recipient list is no
  // mail URL.
  if (email.empty() || email.find_first_of("?&#%<>\"\\ \t\r\n,;") != std::string::npos) {
    return std::nullopt;
  }
  QUrl base("mailto:" + QString::fromStdString(email), QUrl::StrictMode);
  if (!base.isValid() || base.path().isEmpty()) return std::nullopt;
  const auto encode = [](const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
  };
  const std::string head = base.toString(QUrl::FullyEncoded).toStdString() +
                           "?subject=" + encode(appName + " Crash Report") + "&body=";
  std::string body = encode(contents);
  if (head.size() + body.size() <= kMaxMailURLLength) return head + body;
  // Percent-encoding at most triples a byte: cut, and shrink until it fits.
  std::size_t keep = (kMaxMailURLLength - head.size()) / 3;
  for (;;) {
    body = encode(utf8Head(contents, keep) + cutNote(""));
    if (head.size() + body.size() <= kMaxMailURLLength || keep == 0) break;
    keep = keep * 9 / 10;
  }
  return head + body;
}

CrashReporterViewModel::CrashReporterViewModel(CrashReport report, std::string email)
    : report_(std::move(report)), email_(std::move(email)) {}

void CrashReporterViewModel::set(bool& field, bool value) {
  if (field == value) return;
  field = value;
  if (onChange) onChange();
}

void CrashReporterViewModel::setContents(std::string contents) {
  if (report_.contents == contents) return;
  report_.contents = std::move(contents);
  if (onChange) onChange();
}

void CrashReporterViewModel::close() {
  platform::dependency<QuorKit::NSApplicationClient>().stopModal();
}

void CrashReporterViewModel::reveal() {
  QuorKit::revealForUser({QUrl::fromLocalFile(QString::fromStdString(report_.url.string()))},
                         "Reveal in File Manager");
}

void CrashReporterViewModel::copyToClipboard() {
  auto pasteboard = platform::dependency<QuorKit::NSPasteboardClient>();
  pasteboard.clearContents();
  const bool copied =
      pasteboard.setString(report_.contents, std::string(QuorKit::NSPasteboardTypeString));
  set(copyFailed_, !copied);
  set(showCopied_, true);
  std::weak_ptr<CrashReporterViewModel> weak = weak_from_this();
  auto clock = platform::dependency<platform::ContinuousClockKey>();
  platform::spawn(
      [](std::weak_ptr<CrashReporterViewModel> weak,
         std::shared_ptr<platform::Clock> clock) -> platform::Task<void> {
        auto self = weak.lock();
        if (!self) co_return;
        try {
          co_await clock->sleep(kCopiedConfirmation);
        } catch (...) {
          // Cancelled or not, the confirmation goes away.
        }
        self->set(self->showCopied_, false);
      }(weak, clock),
      platform::mainExecutor());
}

bool CrashReporterViewModel::emailReport() {
  auto url = crashReportMailURL(email_, QuorKit::mainBundleName(), report_.contents);
  if (url) {
    if (!platform::dependency<QuorKit::NSWorkspaceClient>().open(
            QUrl(QString::fromStdString(*url), QUrl::StrictMode))) {
      // The report would be lost with the window: stay, say so, and let the user copy it.
      emailError_ =
          "No mail application could be opened. Copy the report and send it to " + email_ + ".";
      if (onChange) onChange();
      return false;
    }
  }
  close();
  return url.has_value();
}

CrashReporterView::CrashReporterView(std::shared_ptr<CrashReporterViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  icon->setFixedSize(48, 48);
  header->addWidget(icon);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  title_ =
      new QLabel(QString::fromStdString(QuorKit::mainBundleName()) + " Quit Unexpectedly", this);
  auto titleFont = title_->font();
  titleFont.setBold(true);
  title_->setFont(titleFont);
  texts->addWidget(title_);
  auto* message = new QLabel(
      "We take every crash very seriously. Please share this report to help us investigate the "
      "issue and improve your experience.",
      this);
  message->setWordWrap(true);
  texts->addWidget(message);
  header->addLayout(texts, 1);
  layout->addLayout(header);

  layout->addWidget(new QLabel("Problem Details and System Configuration", this));
  shownContents_ = model_->report().contents;
  details_ =
      new QPlainTextEdit(QString::fromStdString(crashReportDisplayText(shownContents_)), this);
  details_->setReadOnly(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  details_->setFrameShape(QFrame::Box);
  layout->addWidget(details_, 1);

  error_ = new QLabel(this);
  error_->setWordWrap(true);
  error_->hide();
  layout->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  close_ = new QPushButton("Close", this);
  reveal_ = new QPushButton("Reveal in File Manager", this);
  copy_ = new QPushButton(this);
  email_ = new QPushButton("Email Report", this);
  buttons->addWidget(close_);
  buttons->addStretch(1);
  buttons->addWidget(reveal_);
  buttons->addWidget(copy_);
  buttons->addWidget(email_);
  layout->addLayout(buttons);

  auto* raw = model_.get();
  connect(close_, &QPushButton::clicked, this, [raw] { raw->close(); });
  connect(reveal_, &QPushButton::clicked, this, [raw] { raw->reveal(); });
  connect(copy_, &QPushButton::clicked, this, [raw] { raw->copyToClipboard(); });
  connect(email_, &QPushButton::clicked, this, [raw] { raw->emailReport(); });
  model_->onChange = [this] { render(); };
  render();
}

CrashReporterView::~CrashReporterView() {
  // The model may outlive the view (the copy confirmation's task holds it).
  model_->onChange = nullptr;
}

void CrashReporterView::render() {
  if (model_->report().contents != shownContents_) {
    shownContents_ = model_->report().contents;
    details_->setPlainText(QString::fromStdString(crashReportDisplayText(shownContents_)));
  }
  if (model_->showCopied()) {
    copy_->setText(model_->copyFailed() ? "Failed" : "Copied");
    const auto symbol = model_->copyFailed() ? QuorKit::SymbolName("xmark.circle")
                                             : QuorKit::SymbolName("checkmark.circle");
    copy_->setIcon(QuorKit::systemSymbolImage(symbol).value_or(QIcon()));
  } else {
    copy_->setText("Copy to Clipboard");
    copy_->setIcon(QIcon());
  }
  copy_->setEnabled(!model_->showCopied());
  error_->setText(QString::fromStdString(model_->emailError()));
  error_->setVisible(!model_->emailError().empty());
}

namespace {

// Neither the title bar nor Escape ends the window: only Close and Email Report do.
class CrashReporterDialog final : public QDialog {
 protected:
  void reject() override {}
};

// Reading and naming the frames of a report takes a while with large modules: it runs on a worker
// while the main thread goes on serving its events.
std::optional<CrashReport> lookUpOffTheMainThread(const CrashReporterClient& client) {
  auto lookup = platform::spawn(
      [](CrashReporterClient client) -> platform::Task<std::optional<CrashReport>> {
        co_return client.mostRecent();
      }(client),
      platform::backgroundExecutor());
  QEventLoop loop;
  // Only the main thread touches the loop: the worker hands the quit to the application object.
  lookup.onComplete([target = QPointer<QEventLoop>(&loop)] {
    QMetaObject::invokeMethod(
        qApp,
        [target] {
          if (target) target->quit();
        },
        Qt::QueuedConnection);
  });
  loop.exec();
  return lookup.result();
}

// Names the frames of the model's report on a worker, and hands the named text to the model on the
// main thread, if it is still there. The symbol tables are outside input and may be vast: the work
// is bounded in time and stops early when `stop` is requested.
void nameFramesInTheBackground(const std::shared_ptr<CrashReporterViewModel>& model,
                               std::stop_token stop) {
  SymbolicationLimits limits;
  limits.deadline = std::chrono::steady_clock::now() + kFrameNamingTime;
  limits.stop = std::move(stop);
  platform::spawn(
      [](std::weak_ptr<CrashReporterViewModel> weak, std::string contents,
         SymbolicationLimits limits) -> platform::Task<void> {
        auto named = symbolicateCrashReport(contents, limits);
        QMetaObject::invokeMethod(
            qApp,
            [weak, named = std::move(named)]() mutable {
              if (auto model = weak.lock()) model->setContents(std::move(named));
            },
            Qt::QueuedConnection);
        co_return;
      }(model, model->report().contents, std::move(limits)),
      platform::backgroundExecutor());
}

}  // namespace

void CrashReporterWindow::show(const std::string& email) {
  auto client = platform::dependency<CrashReporterClient>();
  auto report = lookUpOffTheMainThread(client);
  if (!report) return;
  CrashReporterDialog window;
  window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  auto model = std::make_shared<CrashReporterViewModel>(*report, email);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new CrashReporterView(model, &window));
  window.resize(QuorKit::fittedToScreen(QSize(1000, 800), window));
  // The launch waits for the user here, never for the symbol tables: the report shows as written,
  // and its frames get their names while it is up.
  std::stop_source naming;
  nameFramesInTheBackground(model, naming.get_token());
  (void)platform::dependency<QuorKit::NSApplicationClient>().runModal(&window);
  naming.request_stop();
  window.hide();
  // Seen once the user has dismissed it: a crash while it shows leaves it to be offered again.
  client.markSeen(report->url);
}

}  // namespace QuorKitPrivate
