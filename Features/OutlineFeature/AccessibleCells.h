#pragma once
// The accessible interfaces Qt makes for the cells of an item view. Qt 6.4's accessible tree makes
// a new interface for a cell each time one is asked for (every selection and focus event of the
// outline asks, and so does every screen reader or test that lists its rows), and remembers only
// the newest per row: the others stay registered, a few hundred bytes each, for as long as the
// view lives, some thirty per showing of the panel.

#include <QAbstractItemView>
#include <QAccessible>
#include <vector>

namespace Tavrel {

// The id of an interface registered now; every interface registered later has a greater one.
QAccessible::Id newestAccessibleId();

// The registered interfaces of the cells and headers of `view`, with ids above `after`.
std::vector<QAccessible::Id> accessibleCellsOf(const QAbstractItemView& view,
                                               QAccessible::Id after);

// Deletes them all: those the view's interface knows through it (a model reset), then the ones it
// forgot. Returns the newest id looked at, the `after` of the next call. An assistive program
// that still refers to a cell finds it gone, as after a model reset, and asks anew.
QAccessible::Id releaseAccessibleCells(QAbstractItemView& view, QAccessible::Id after);

}  // namespace Tavrel
