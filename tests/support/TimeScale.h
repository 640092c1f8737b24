#pragma once

// How much longer a bound on time is allowed to be in this build: the
// ThreadSanitizer build runs the same code many times slower, and its runs
// look for races, not for speed.
namespace bk::test
{
#if defined(__SANITIZE_THREAD__)
inline constexpr double timeScale = 10.0;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr double timeScale = 10.0;
#else
inline constexpr double timeScale = 1.0;
#endif
#else
inline constexpr double timeScale = 1.0;
#endif
} // namespace bk::test
