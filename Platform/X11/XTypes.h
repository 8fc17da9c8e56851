#pragma once

// The Xlib types that the public headers of this library need, declared exactly as Xlib declares
// them, so that those headers can be included beside Qt: Xlib's own headers define macros
// (Bool, Status, None, ...) that break Qt's. Include <X11/Xlib.h> only in .cpp files.

extern "C" {
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
}
typedef unsigned long XID;
typedef XID Window;
typedef XID KeySym;
typedef unsigned long Atom;
typedef unsigned long Time;
typedef unsigned char KeyCode;
