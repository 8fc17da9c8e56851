#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>

#include "Packages/TavrelCLICore/CLI/CommandsModule.h"
#include "Packages/TavrelCLICore/Internal/CommandLine.h"
#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Termination.h"

extern "C" __attribute__((visibility("default"))) int tavrelCLIRunCommand(int argc,
                                                                          const char* const* argv,
                                                                          int onTerminal) noexcept {
  if (argc == 3 && std::strcmp(argv[1], TavrelCLICore::kKeepPressClose) == 0) {
    // Ended by a signal, it closes over X what is up, as a press does.
    platform::ax::closePressesOnTerminationSignals(false);
    try {
      return platform::ax::keepPressClose(argv[2]) ? 0 : 1;
    } catch (...) {
      return 1;
    }
  }
  // Every command reads the accessibility tree: a helper thread starts the accessibility backend
  // (which then connects on its own thread) while this one finds the application in front. A
  // caller that gets to it first waits for it as usual. The background executor's workers start
  // as the engine posts to them.
  try {
    std::thread([] { platform::ax::prepareConnection(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the first read starts the backend itself, and reports what fails.
  }
  // A press interrupted by Ctrl-C or a signal closes the menus it opened before the command ends.
  platform::ax::closePressesOnTerminationSignals(false);
  TavrelCLICore::RunOptions options;
  options.onTerminal = onTerminal != 0;
  return TavrelCLICore::runTavrelCLI(argc, argv, std::cout, std::cerr, options);
}
