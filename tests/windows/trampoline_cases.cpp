// The trampoline that the conformance suite calls every export through
// (host/checked_call_*.S): it names each preserved register a callee
// changes, sees DF and the x87 unit as the callee left them, and hands its
// caller its own registers, DF clear and an empty x87 unit all the same.
#include "checked_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// See convention_breaker_*.S.
#if defined(__i386__)
extern "C" int32_t __stdcall breakConvention(uintptr_t what, uintptr_t);
#else
extern "C" int32_t breakConvention(uintptr_t what, uintptr_t);
#endif

namespace {

const void *breaker() { return reinterpret_cast<const void *>(breakConvention); }

// What the callee is asked to do after the registers: set DF, leave a value
// on the x87 stack, raise the zero-divide flag, nothing.
const int kDirection = host::preservedRegisterCount();
const int kX87Value = kDirection + 1;
const int kX87Flag = kDirection + 2;
const int kNothing = kDirection + 3;

// The caller's own state after the trampoline returned.
struct Own {
  uint32_t flags;
  uint16_t status;
  uint16_t tag;
};
Own ownState() {
  Own own{};
  struct {
    uint32_t control, status, tag, rest[4];
  } environment;
  asm volatile("fnstenv %0\n\tfldenv %0" : "=m"(environment));
  own.status = static_cast<uint16_t>(environment.status);
  own.tag = static_cast<uint16_t>(environment.tag);
#if defined(__i386__)
  asm volatile("pushfl\n\tpopl %0" : "=r"(own.flags));
#else
  uint64_t flags = 0;
  asm volatile("pushfq\n\tpopq %0" : "=r"(flags));
  own.flags = static_cast<uint32_t>(flags);
#endif
  return own;
}

TEST(Trampoline, NamesEachPreservedRegisterTheCalleeChanges) {
  for (int r = 0; r < host::preservedRegisterCount(); ++r) {
    SCOPED_TRACE(host::preservedRegisterName(r));
    CallCheck check = host::newCallCheck();
    EXPECT_EQ(checkedCall(breaker(), static_cast<uintptr_t>(r), 0, &check), 0);
    EXPECT_EQ(host::registerNames(host::changedRegisters(check)), host::preservedRegisterName(r));
    EXPECT_EQ(check.flags & host::kDirectionFlag, 0u);
    EXPECT_EQ(check.x87Tag, host::kX87AllEmpty);
  }
}

TEST(Trampoline, SeesDirectionFlagAndX87UnitAsTheCalleeLeftThem) {
  const struct {
    int what;
    bool direction;
    uint16_t tag;
    const char *flags;
  } cases[] = {
      {kDirection, true, host::kX87AllEmpty, ""},
      // One value: register 7 (TOP moved down from 0) tagged valid.
      {kX87Value, false, 0x3fff, ""},
      {kX87Flag, false, host::kX87AllEmpty, "ZE"},
      {kNothing, false, host::kX87AllEmpty, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CallCheck check = host::newCallCheck();
    EXPECT_EQ(checkedCall(breaker(), static_cast<uintptr_t>(c.what), 0, &check), 0);
    const Own own = ownState();
    EXPECT_EQ(host::changedRegisters(check), 0u);
    EXPECT_EQ((check.flags & host::kDirectionFlag) != 0, c.direction);
    EXPECT_EQ(check.x87Tag, c.tag);
    EXPECT_EQ(host::x87FlagNames(check.x87Status), c.flags);
    // Handed back clean.
    EXPECT_EQ(own.flags & host::kDirectionFlag, 0u);
    EXPECT_EQ(own.tag, host::kX87AllEmpty);
    EXPECT_EQ(own.status & 0xff, 0);
  }
}

} // namespace
