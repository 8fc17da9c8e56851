#include <iostream>
#include <system_error>
#include <thread>

#include "Packages/TavrelCLICore/CLI/CommandsModule.h"
#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Concurrency/Executor.h"

extern "C" __attribute__((visibility("default"))) int tavrelCLIRunCommand(
    int argc, const char* const* argv, int announceWaits) noexcept {
  // Every command reads the accessibility tree, and the engine reads it on the background
  // executor: a helper thread starts the accessibility backend (which then connects on its own
  // thread) and the executor's workers while this one finds the application in front. A caller
  // that gets to either first waits for it as usual.
  try {
    std::thread([] {
      platform::ax::prepareConnection();
      platform::backgroundExecutor();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the reads start both themselves, and report what fails.
  }
  TavrelCLICore::RunOptions options;
  options.announceWaits = announceWaits != 0;
  return TavrelCLICore::runTavrelCLI(argc, argv, std::cout, std::cerr, options);
}
