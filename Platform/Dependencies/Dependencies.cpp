/*
 * Keeps dependency overrides in the current task's locals under one key, while a process-wide
 * atomic context selects the default for keys that are not overridden.
 */
#include "Platform/Dependencies/Dependencies.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<DependencyContext> processContext{DependencyContext::live};
}  // namespace

DependencyContext dependencyContext() {
  return processContext.load(std::memory_order_acquire);
}

void setDependencyContext(DependencyContext context) {
  processContext.store(context, std::memory_order_release);
}

DependencyValues DependencyValues::current() {
  auto locals = currentTaskLocals();
  if (!locals) return {};
  auto stored = locals->get(detail::dependencyLocalsKey());
  if (!stored) return {};
  // The cast relies on localsWithDependencies() storing exactly this type under the key.
  return *static_cast<const DependencyValues*>(stored.get());
}

namespace detail {

const void* dependencyLocalsKey() {
  static const char key = 0;
  return &key;
}

TaskLocalsPtr localsWithDependencies(DependencyValues values) {
  // withDependencies() passes in a changed copy of the current overrides, so the stored set
  // already includes the outer scopes' entries.
  auto base = currentTaskLocals();
  if (!base) base = std::make_shared<const TaskLocals>();
  return base->with(dependencyLocalsKey(),
                    std::make_shared<const DependencyValues>(std::move(values)));
}

}  // namespace detail
}  // namespace platform
