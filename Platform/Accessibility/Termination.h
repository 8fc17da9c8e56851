#pragma once

// What the program does when it is told to end (SIGTERM, SIGINT, SIGHUP) while a press has an
// application's menus open: the menus a GTK press opened hold the person's keyboard and pointer
// (a grab of the application's), and would hold them on once the process had gone. So the press
// takes no further step and closes what it opened (PressLane.h), the program says so in its log,
// and then it ends as the signal would have ended it. A second signal ends it at once; SIGKILL
// cannot be caught (the person then presses Escape, or clicks elsewhere, to close the menus).

namespace platform::ax {

// Installs the handlers, once; a thread of its own does the work, outside the signal handler.
// `alwaysLogged`: the program's end is logged also when no press was under way (the agent's);
// otherwise only a close is (tavrel-cli, whose Ctrl-C during `list` says nothing more).
void closePressesOnTerminationSignals(bool alwaysLogged);

}  // namespace platform::ax
