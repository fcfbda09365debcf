// The floating-point control settings of the calling thread as a host sets
// and reads them: the x87 control word and MXCSR, each written alone
// (the runtime's _controlfp changes both at once on 32-bit Windows).
#pragma once

#include <cstdint>

namespace fp {

// x87 control word: exception masks (bits 0-5), precision (8-9), rounding
// (10-11).
inline constexpr uint16_t kX87Masks = 0x003f;
inline constexpr uint16_t kX87Precision = 0x0300;
inline constexpr uint16_t kX87Rounding = 0x0c00;
// MXCSR: denormals-are-zero (bit 6), exception masks (7-12), rounding
// (13-14), flush-to-zero (15); bits 0-5 are the sticky status flags.
inline constexpr uint32_t kSseDaz = 0x0040;
inline constexpr uint32_t kSseMasks = 0x1f80;
inline constexpr uint32_t kSseRounding = 0x6000;
inline constexpr uint32_t kSseFtz = 0x8000;
inline constexpr uint32_t kSseControl = 0xffc0;

struct Settings {
  uint16_t x87;
  uint32_t mxcsr;
};

inline Settings current() {
  Settings s{};
  asm volatile("fnstcw %0" : "=m"(s.x87));
  asm volatile("stmxcsr %0" : "=m"(s.mxcsr));
  return s;
}

// Clears the x87 status first, so that unmasking cannot leave an exception
// pending from earlier arithmetic.
inline void apply(const Settings &s) {
  asm volatile("fnclex\n\tfldcw %0" : : "m"(s.x87) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(s.mxcsr) : "memory");
}

// The arithmetic that every result of the module is defined in: round to
// nearest, every exception masked, no flush-to-zero or denormals-are-zero,
// x87 precision 53-bit.
inline constexpr Settings kReference{0x027f, 0x1f80};

// The thread computes in kReference for as long as one lives, and gets its
// own settings back after, whatever they were: expected values never depend
// on the settings a program was started with.
class ReferenceArithmetic {
public:
  ReferenceArithmetic() : own_(current()) { apply(kReference); }
  ~ReferenceArithmetic() { apply(own_); }
  ReferenceArithmetic(const ReferenceArithmetic &) = delete;
  ReferenceArithmetic &operator=(const ReferenceArithmetic &) = delete;

private:
  Settings own_;
};

// The same controls; the status flags may differ.
inline bool sameControls(const Settings &a, const Settings &b) {
  return a.x87 == b.x87 && (a.mxcsr & kSseControl) == (b.mxcsr & kSseControl);
}

} // namespace fp
