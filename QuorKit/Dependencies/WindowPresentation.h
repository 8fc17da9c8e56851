#pragma once

#include <cstdint>

class QWidget;

namespace QuorKit {

// Brings one of the program's own windows to its user: shown, wholly on a screen with its title
// bar reachable (a window that was never placed is centred on the screen under the pointer), in
// front of the other applications' windows and with the keyboard. The program only does this when
// its user asks for the window (a command, a launch), so the activation request carries the
// server's time of now as the user's time; a toolkit's last-event time can be minutes old when a
// second launch hands over on the bus. Main thread only; on other platforms than X11 it shows,
// raises and activates the window as Qt does.
void presentOwnWindow(QWidget* window);

// The window presentOwnWindow brought forward last, while it is still shown; else null.
QWidget* lastPresentedWindow();
// How many presentations there have been: a window that hands the keyboard back when it hides
// notes it when it shows, and leaves the keyboard to a window brought forward since.
std::uint64_t presentationCount();

}  // namespace QuorKit
