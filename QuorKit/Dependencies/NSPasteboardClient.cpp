/*
 * Clears and fills the system clipboard through Qt for callers on any thread. Both live operations
 * hand their work to onGuiThread, which waits until it is done and passes the result back.
 */
#include "QuorKit/Dependencies/NSPasteboardClient.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

namespace {

// QClipboard belongs to the GUI thread.
template <class F>
auto onGuiThread(F work) -> decltype(work()) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  using R = decltype(work());
  // Without a QGuiApplication nothing runs and the default result comes back, so setString answers
  // false.
  if (!app) return R{};
  // Runs directly here, because a blocking queued call to the current thread would deadlock.
  if (QThread::currentThread() == app->thread()) return work();
  R result{};
  QMetaObject::invokeMethod(
      app, [&] { result = work(); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

NSPasteboardClient::NSPasteboardClient()
    : clearContents(platform::unimplemented<void()>("NSPasteboardClient.clearContents")),
      setString(platform::unimplemented<bool(std::string, std::string)>(
          "NSPasteboardClient.setString", false)) {}

NSPasteboardClient NSPasteboardClient::liveValue() {
  NSPasteboardClient c;
  c.clearContents = [] {
    onGuiThread([] {
      QGuiApplication::clipboard()->clear();
      return true;
    });
  };
  c.setString = [](std::string text, std::string type) {
    return onGuiThread([&] {
      auto* clipboard = QGuiApplication::clipboard();
      // Adds to what the clipboard holds; clearContents first replaces it.
      auto* data = new QMimeData();
      // The old formats are copied now because setMimeData below replaces the object that existing
      // points to.
      if (const QMimeData* existing = clipboard->mimeData())
        for (const QString& format : existing->formats())
          data->setData(format, existing->data(format));
      const QString mime = (type == NSPasteboardTypeString || type == "text/plain")
                               ? QStringLiteral("text/plain;charset=utf-8")
                               : QString::fromStdString(type);
      data->setData(mime, QByteArray::fromStdString(text));
      // Also sets Qt's own text format, so readers asking for plain text without a charset find
      // it.
      if (mime.startsWith("text/plain")) data->setText(QString::fromStdString(text));
      // The clipboard takes ownership of data, so it must not be deleted here.
      clipboard->setMimeData(data);
      return true;
    });
  };
  return c;
}

}  // namespace QuorKit
