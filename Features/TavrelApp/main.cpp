// The program: the agent application over the Qt event loop, with the application delegate.

#include <memory>

#include "Features/TavrelApp/AppDelegate.h"

int main(int argc, char** argv) {
  return QuorAgentApp::runAgentApplication(argc, argv,
                                           [] { return std::make_unique<Tavrel::AppDelegate>(); });
}
