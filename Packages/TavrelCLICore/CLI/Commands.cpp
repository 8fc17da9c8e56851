#include <iostream>

#include "Packages/TavrelCLICore/CLI/CommandsModule.h"
#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

extern "C" __attribute__((visibility("default"))) int tavrelCLIRunCommand(
    int argc, const char* const* argv, int announceWaits) noexcept {
  TavrelCLICore::RunOptions options;
  options.announceWaits = announceWaits != 0;
  return TavrelCLICore::runTavrelCLI(argc, argv, std::cout, std::cerr, options);
}
