#pragma once
// Giving freed heap back to the system. glibc keeps what a thread frees in that thread's arena:
// after a read of a large menu on the pool threads, hundreds of megabytes stay resident that
// nothing uses until the next read of the same size.

#include <chrono>

namespace platform {

// Trims every arena (malloc_trim) once `delay` has passed, on a thread of its own. A request shares
// a trim already queued for at most a second later than its own time, never an earlier one.
void trimFreedMemoryAfter(std::chrono::milliseconds delay);

// The trims done so far, for tests.
unsigned long memoryTrimCount();

}  // namespace platform
