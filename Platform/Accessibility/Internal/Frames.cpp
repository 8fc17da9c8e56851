/*
 * Finds an application's menu bar through batched field reads, starting from a root node whose
 * children are already read. The root's children are fetched as frames and the active ones moved
 * to the front, then each frame's subtree is walked breadth first, one fetch per level. The first
 * object with the menu bar role ends the whole search, so the frame order decides which bar wins
 * when several windows have one.
 */
#include "Platform/Accessibility/Internal/Frames.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <utility>

#include "Platform/Accessibility/Internal/Presentation.h"

namespace platform::ax::detail {

namespace {

// Both bounds are looked at before a level is fetched, so the last level may carry the count past
// 2000.
constexpr std::size_t kMenuBarSearchLimit = 2000;
constexpr int kMenuBarSearchDepth = 8;

// A role not listed here is descended into, so an unfamiliar container costs reads but cannot hide
// a menu bar.
bool descendForMenuBar(std::uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_CANVAS:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::vector<NodeInfo> framesOf(FieldReads& reads, const NodeInfo& root) {
  auto frames = reads.fetch(root.children, kFieldRole | kFieldStates | kFieldChildren);
  // The stable form keeps the application's own order within the active and the inactive frames.
  std::stable_partition(frames.begin(), frames.end(), [](const NodeInfo& f) {
    return hasStateBit(f.states, ATSPI_STATE_ACTIVE);
  });
  return frames;
}

AXError findMenuBar(FieldReads& reads, const NodeInfo& root, ObjectPath* menuBar) {
  // Counted across all frames: a large first window leaves less of the budget to the later ones.
  std::size_t visited = 0;
  // A window or entry whose answers could not be read is not "no menu bar": unless the menu bar is
  // found elsewhere, the read fails as the answers did (a slow application is busy).
  AXError unread = kAXErrorNoValue;
  for (const auto& frame : framesOf(reads, root)) {
    // These two errors end the search at once, since further reads would go to the same
    // application; other errors only skip the frame.
    if (frame.error == kAXErrorCannotComplete || frame.error == kAXErrorAPIDisabled)
      return frame.error;
    if (frame.error == kAXErrorFailure) unread = kAXErrorFailure;
    if (frame.error != kAXErrorSuccess) continue;
    std::vector<ObjectPath> level = frame.children;
    for (int depth = 0;
         depth < kMenuBarSearchDepth && !level.empty() && visited < kMenuBarSearchLimit; ++depth) {
      auto nodes = reads.fetch(level, kFieldRole | kFieldChildren);
      visited += nodes.size();
      std::vector<ObjectPath> next;
      for (const auto& n : nodes) {
        if (n.error == kAXErrorCannotComplete || n.error == kAXErrorAPIDisabled) return n.error;
        if (n.error == kAXErrorFailure) unread = kAXErrorFailure;
        if (n.role == ATSPI_ROLE_MENU_BAR) {
          *menuBar = n.ref;
          return kAXErrorSuccess;
        }
        if (descendForMenuBar(n.role))
          next.insert(next.end(), n.children.begin(), n.children.end());
      }
      level = std::move(next);
    }
  }
  return unread;
}

}  // namespace platform::ax::detail
