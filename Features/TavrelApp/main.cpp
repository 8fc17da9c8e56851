// The program: the agent application over the Qt event loop, with the application delegate.

#include <memory>

#include "Features/Global/Constants.h"
#include "Features/TavrelApp/AppDelegate.h"
#include "Platform/Accessibility/Termination.h"
#include "QuorKitPrivate/CrashReporterKit/CrashHandler.h"

int main(int argc, char** argv) {
  // First, so that a crash anywhere in start-up still leaves a report for the next launch.
  QuorKitPrivate::installCrashHandler(Tavrel::applicationName());
  // Told to end during a press, Tavrel first closes the menus the press opened.
  platform::ax::closePressesOnTerminationSignals(true);
  return QuorAgentApp::runAgentApplication(argc, argv,
                                           [] { return std::make_unique<Tavrel::AppDelegate>(); });
}
