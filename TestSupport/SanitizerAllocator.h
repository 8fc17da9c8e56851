#pragma once
// Whether this build runs under a sanitizer's allocator, which keeps freed memory aside
// (quarantine) and no glibc arenas: resident-memory figures say nothing about the code there.
//
// Header only, so that any test can use it without linking TestSupport's desktop helpers.

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerAllocator = true;
#else
inline constexpr bool kSanitizerAllocator = false;
#endif
#else
inline constexpr bool kSanitizerAllocator = false;
#endif

}  // namespace testsupport
