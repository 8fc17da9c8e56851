#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

namespace QuorAgentApp {

// One running instance per session: the first instance owns a well-known name on the session
// bus and serves the method Reopen of the interface "com.quenmoss.AgentApplication" at "/"; a
// later instance calls that method (with a time limit, so a hung first instance cannot hang it)
// and exits. Without a session bus every launch runs on its own.
class SingleInstance final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.quenmoss.AgentApplication")

 public:
  enum class Outcome {
    primary,     // this process owns the name (or there is no bus): carry on
    handedOver,  // the running instance was asked to reopen: exit successfully
    failed,      // the name is taken but its owner did not answer in time: exit with an error
  };

  SingleInstance(QDBusConnection connection, QString busName, QObject* parent = nullptr);
  ~SingleInstance() override;

  Outcome claim(int handoverTimeoutMs);
  // Called on the main thread when a later launch hands over.
  std::function<void()> onReopen;

 public Q_SLOTS:
  void Reopen();

 private:
  QDBusConnection connection_;
  QString busName_;
  bool owned_ = false;
};

}  // namespace QuorAgentApp
