#pragma once
// Which sanitizer a test runs under. ThreadSanitizer cannot start threads in a child of a program
// that has threads. A sanitizer's allocator keeps freed memory aside (quarantine) and has no glibc
// arenas: resident-memory figures say nothing about the code there.
//
// Header only, so that any test can use it without linking TestSupport's desktop helpers.

namespace testsupport {

// GCC names the sanitizers with macros, clang with __has_feature.
#if !defined(__has_feature)
#define TAVREL_HAS_FEATURE(x) 0
#else
#define TAVREL_HAS_FEATURE(x) __has_feature(x)
#endif
#if defined(__SANITIZE_THREAD__) || TAVREL_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || TAVREL_HAS_FEATURE(address_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = kThreadSanitizer;
#endif
#undef TAVREL_HAS_FEATURE

}  // namespace testsupport
