#pragma once
// Whether this build runs under AddressSanitizer, whose shadow memory cannot
// live inside a small RLIMIT_AS: tests that cap the address space skip there.
namespace korvanta::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace korvanta::testing
