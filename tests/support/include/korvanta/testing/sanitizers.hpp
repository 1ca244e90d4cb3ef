#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory cannot live inside a small RLIMIT_AS: tests that cap the
// address space skip there.
namespace korvanta::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

}  // namespace korvanta::testing
