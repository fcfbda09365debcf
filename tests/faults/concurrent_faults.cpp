// A module that breaks the convention only while another thread is inside
// it: each operation returns with the x87 precision flag (PE) set when a
// call of another thread is in the module at that moment, pending as soon
// as the host unmasks it. A host that calls from one thread never sees it;
// the checks of threads hold one thread inside a procedure while a second
// calls all four operations, so the second's calls always do.
// DBLBRIDGE_FAULT_X87_FLAG_CONCURRENT.
#include "dblbridge.h"

#include <atomic>
#include <cstdint>

namespace {

// This thread's id, from its thread block (the module imports nothing to
// ask for it).
[[gnu::always_inline]] inline uintptr_t threadId() {
  uintptr_t id;
#if defined(__i386__)
  asm volatile("movl %%fs:0x24, %0" : "=r"(id));
#else
  asm volatile("movq %%gs:0x48, %0" : "=r"(id));
#endif
  return id;
}

// The calls in the module, of every thread, and each thread's own (nested
// calls are one thread's), in a slot it holds while it is inside.
struct Slot {
  std::atomic<uintptr_t> thread{0};
  int depth = 0;
};
Slot g_slots[64];
std::atomic<int> g_inModule{0};

[[gnu::always_inline]] inline void setPrecisionFlag() {
  struct {
    uint32_t control, status, tag, rest[4];
  } environment;
  asm volatile("fnstenv %0" : "=m"(environment));
  environment.status |= 0x0020; // PE
  asm volatile("fldenv %0" : : "m"(environment));
}

// Counts the call in while it lives; at its end, when a call of another
// thread is in the module too, sets PE on the way out.
class Call {
public:
  // Inline: no call of its own leaves a return address where the
  // procedure's home space lies.
  [[gnu::always_inline]] Call() {
    const uintptr_t self = threadId();
    for (Slot &slot : g_slots) {
      uintptr_t free = 0;
      if (slot.thread.load() == self || slot.thread.compare_exchange_strong(free, self)) {
        slot_ = &slot;
        break;
      }
    }
    if (slot_ != nullptr) {
      ++slot_->depth;
    }
    ++g_inModule;
  }
  [[gnu::always_inline]] ~Call() {
    const bool others = slot_ != nullptr && g_inModule.load() > slot_->depth;
    if (slot_ != nullptr && --slot_->depth == 0) {
      slot_->thread.store(0);
    }
    --g_inModule;
#if defined(DBLBRIDGE_FAULT_X87_FLAG_CONCURRENT)
    if (others) {
      setPrecisionFlag();
    }
#else
    (void)others; // the wrapper without its fault: the calls counted, nothing set
#endif
  }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

private:
  Slot *slot_ = nullptr;
};

} // namespace

extern "C" int32_t DBLBRIDGE_CALL faultyDeliverVBA(double *target, int32_t limit) {
  const Call call;
  return deliverVBA(target, limit);
}

extern "C" int32_t DBLBRIDGE_CALL faultyReceiveVBA(const double *source, int32_t length) {
  const Call call;
  return receiveVBA(source, length);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerReadVBA(ArrayCallback proc, int32_t length) {
  const Call call;
  return trigger_readVBA(proc, length);
}

extern "C" int32_t DBLBRIDGE_CALL faultyTriggerWriteVBA(ArrayCallback proc, int32_t length) {
  const Call call;
  return trigger_writeVBA(proc, length);
}
