#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace QuorAgentApp {

// A window for an application's own About content (the base's About command uses the standard
// panel instead): titled "About " and the app name, closable, not minimisable or zoomable, centred
// on the screen, hidden rather than destroyed when closed.
class AboutWindowController final : public QObject {
  Q_OBJECT

 public:
  explicit AboutWindowController(QObject* parent = nullptr);
  // Adopts an existing window.
  explicit AboutWindowController(QWidget* window, QObject* parent = nullptr);
  ~AboutWindowController() override;

  QWidget* window() const { return window_; }
  void showWindow();

 private:
  QPointer<QWidget> window_;
};

// The standard About panel: the app name and version from Tavrel's bundle, nothing else.
QWidget* showStandardAboutPanel();

}  // namespace QuorAgentApp
