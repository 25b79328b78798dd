#pragma once

// Whether this is the ThreadSanitizer build. Its slowdown lets audio arrive late and in bursts, so the
// end-to-end tests there check the call flow and that audio arrived, and leave its level and its gaps
// to the other builds.

namespace testsupport {

#ifdef VT_THREAD_SANITIZER
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

} // namespace testsupport
