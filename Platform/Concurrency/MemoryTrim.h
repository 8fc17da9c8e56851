#pragma once
// Giving freed heap back to the system. glibc keeps what a thread frees in that thread's arena:
// after a read of a large menu on the pool threads, hundreds of megabytes stay resident that
// nothing uses until the next read of the same size.

#include <chrono>

namespace platform {

// Trims every arena (malloc_trim) once `delay` has passed, on a thread of its own; requests that
// fall within a second of one already queued share its trim.
void trimFreedMemoryAfter(std::chrono::milliseconds delay);

// The trims done so far, for tests.
unsigned long memoryTrimCount();

}  // namespace platform
