#pragma once

// The boundary between the tavrel-cli program and its commands module. The program parses the
// command line and answers help and usage errors itself; only a command that reads or presses
// menus loads the module (the engine, libatspi, D-Bus, X11 and the rest), so that help and usage
// errors cost no more than starting a program linked to the C library alone.

// Where the module lies, from the program's own folder (the build tree and an installation have
// the same layout). Never taken from the environment: no outside input decides which code runs.
#ifndef TAVREL_CLI_COMMANDS_MODULE
#error "TAVREL_CLI_COMMANDS_MODULE names the module's path relative to the program's folder"
#endif

// Runs a command line that parses to a command, with the program's standard streams; returns
// the exit status. `onTerminal` is RunOptions::onTerminal.
extern "C" int tavrelCLIRunCommand(int argc, const char* const* argv, int onTerminal) noexcept;
using TavrelCLIRunCommand = decltype(&tavrelCLIRunCommand);
inline constexpr const char* kTavrelCLIRunCommandSymbol = "tavrelCLIRunCommand";
