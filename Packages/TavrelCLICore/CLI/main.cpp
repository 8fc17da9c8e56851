#include <iostream>

#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

int main(int argc, char** argv) {
  return TavrelCLICore::runTavrelCLI(argc, argv, std::cout, std::cerr);
}
