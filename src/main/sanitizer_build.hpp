#pragma once
// Which sanitizers this build runs under, for the sandbox and for the tests that check it.

namespace driver {

// AddressSanitizer, whose shadow memory cannot live inside a tight address-space limit.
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

// A build whose run-time starts processes and programs of its own: LeakSanitizer stops the
// threads at exit from a helper process it clones and attaches with ptrace, and the
// sanitizers start a symbolizer program for their reports. The sandbox keeps those for it.
// (SCRAP_SANITIZER_BUILD comes from the build, for g++'s LeakSanitizer alone.)
#if defined(SCRAP_SANITIZER_BUILD) || defined(__SANITIZE_ADDRESS__) || \
    defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer) || \
    __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

}  // namespace driver
