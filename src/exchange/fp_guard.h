// The floating-point settings that every operation's arithmetic runs in,
// whatever the calling thread has set: round to nearest, every exception
// masked, subnormals kept (no flush-to-zero, no denormals-are-zero). The
// caller gets its own settings back, and the caller's procedure runs in them.
#pragma once

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

#include <cstdint>

namespace dblbridge {

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)

// The library's double arithmetic is SSE2 on x86 (the x87 unit is never
// used), so MXCSR is the whole environment. One read per call; a write only
// when the caller's control bits are not already the library's.
class FloatingPointGuard {
public:
  FloatingPointGuard() : caller_(_mm_getcsr()) { establish(); }
  ~FloatingPointGuard() { handBack(); }
  FloatingPointGuard(const FloatingPointGuard &) = delete;
  FloatingPointGuard &operator=(const FloatingPointGuard &) = delete;

  // Runs `call` (the caller's procedure) in the caller's settings and takes
  // the library's back after it, from what the procedure left: the caller
  // keeps whatever its own code changed.
  template <typename Call> auto inCallerSettings(Call call) {
    handBack();
    const auto result = call();
    caller_ = _mm_getcsr();
    establish();
    return result;
  }

  // Runs `call` in the caller's settings as the operation's last work: no
  // arithmetic of the library's follows, so the settings stay the caller's,
  // with whatever `call` changed, and are not read again.
  template <typename Call> auto handOver(Call call) {
    handBack();
    changed_ = false;
    return call();
  }

private:
  // Rounding (bits 13-14), flush-to-zero (15), exception masks (7-12) and
  // denormals-are-zero (6); the rest are sticky status flags.
  static constexpr uint32_t kControlBits = 0xffc0;
  // Round to nearest, all six exceptions masked, FTZ and DAZ off.
  static constexpr uint32_t kLibrarySettings = 0x1f80;

  void establish() {
    changed_ = (caller_ & kControlBits) != kLibrarySettings;
    if (changed_) {
      _mm_setcsr((caller_ & ~kControlBits) | kLibrarySettings);
    }
  }
  // The caller's whole register, status flags included.
  void handBack() {
    if (changed_) {
      _mm_setcsr(caller_);
    }
  }

  uint32_t caller_;
  bool changed_ = false;
};

#else

// Elsewhere the standard environment: saved, made non-stop (all exceptions
// masked) with round to nearest, and restored whole.
class FloatingPointGuard {
public:
  FloatingPointGuard() { establish(); }
  ~FloatingPointGuard() {
    if (!handedOver_) {
      std::fesetenv(&caller_);
    }
  }
  FloatingPointGuard(const FloatingPointGuard &) = delete;
  FloatingPointGuard &operator=(const FloatingPointGuard &) = delete;

  template <typename Call> auto inCallerSettings(Call call) {
    std::fesetenv(&caller_);
    const auto result = call();
    establish();
    return result;
  }

  template <typename Call> auto handOver(Call call) {
    std::fesetenv(&caller_);
    handedOver_ = true;
    return call();
  }

private:
  void establish() {
    std::feholdexcept(&caller_);
    std::fesetround(FE_TONEAREST);
  }

  std::fenv_t caller_;
  bool handedOver_ = false;
};

#endif

} // namespace dblbridge
