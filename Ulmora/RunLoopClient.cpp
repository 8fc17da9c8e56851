/*
 * Passes run loops out as untyped handles and casts them back when a source is added or removed.
 * The chosen kind matters only in getCurrent; the other two calls act on the handle they are
 * given, which must therefore hold an ax::RunLoop.
 */
#include "Ulmora/Public/RunLoopClient.h"

namespace Ulmora {

namespace ax = platform::ax;

std::optional<RunLoopHandle> CFRunLoopClientLive::getCurrent() {
  switch (which_) {
    case Which::current:
      return RunLoopHandle(ax::RunLoop::current());
    case Which::main:
      return RunLoopHandle(ax::RunLoop::main());
    case Which::background:
      return RunLoopHandle(ax::RunLoop::background());
  }
  // Reached only if which_ holds none of the three named values.
  return std::nullopt;
}

void CFRunLoopClientLive::addSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                                    std::string_view mode) {
  auto sourceRef = std::const_pointer_cast<ax::RunLoopSourceObject>(
      ax::cf_cast<ax::RunLoopSourceObject>(source.ref));
  ax::CFRunLoopAddSource(std::static_pointer_cast<ax::RunLoop>(runLoop), sourceRef, mode);
}

void CFRunLoopClientLive::removeSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                                       std::string_view mode) {
  // Removal needs a mutable pointer too, so constness is cast away as in addSource.
  auto sourceRef = std::const_pointer_cast<ax::RunLoopSourceObject>(
      ax::cf_cast<ax::RunLoopSourceObject>(source.ref));
  ax::CFRunLoopRemoveSource(std::static_pointer_cast<ax::RunLoop>(runLoop), sourceRef, mode);
}

}  // namespace Ulmora
