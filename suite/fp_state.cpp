/*
 * Snapshots the calling thread's x87 and SSE state, puts a snapshot back, and words the
 * differences between two. The comparison works on the two snapshots alone and reads no registers,
 * so both must be taken on the thread being watched. One more snapshot is kept in a global; until
 * it is recorded, reading it gives all zeros.
 */
#include "fp_state.h"

#include "report.h"

#include <cstring>

namespace check {

namespace {

// The FXSAVE image: control word at 0, status at 2, abridged tags at 4,
// MXCSR at 24.
struct alignas(16) FxImage {
  // FXSAVE writes 512 bytes and faults when its operand is not on a 16-byte boundary.
  unsigned char bytes[512];
};

// x87 status word: exception flags (0-5), error summary (7), stack top (11-13).
constexpr uint16_t kX87Flags = 0x003f;
constexpr uint16_t kX87ErrorSummary = 0x0080;
constexpr uint16_t kX87Top = 0x3800;
constexpr uint32_t kSseFlags = 0x003f;

FpState g_start;

} // namespace

FpState FpState::now() {
  FxImage image;
  asm volatile("fxsave %0" : "=m"(image));
  FpState s;
  std::memcpy(&s.x87Control, image.bytes + 0, 2);
  std::memcpy(&s.x87Status, image.bytes + 2, 2);
  s.x87Tags = image.bytes[4];
  std::memcpy(&s.mxcsr, image.bytes + 24, 4);
  return s;
}

void FpState::restore() const {
  // fnstenv's image: the control word, status and full tag word at the
  // first three (32-bit) slots; an empty stack is tag 0xFFFF.
  struct {
    uint32_t control, status, tags, rest[4];
  } environment;
  // Read first so that the fields with no counterpart in the snapshot hold valid values when the
  // image is loaded back.
  asm volatile("fnstenv %0" : "=m"(environment));
  environment.control = x87Control;
  environment.status = x87Status;
  // The full tag word has two bits a register, and the abridged one does not tell what kind of
  // value a used register holds. So only an empty stack is rebuilt; otherwise the current tags
  // stay.
  environment.tags = x87Tags == 0 ? 0xffff : environment.tags;
  asm volatile("fldenv %0" : : "m"(environment) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
}

std::vector<std::string> changes(const std::string &touch, const FpState &before,
                                 const FpState &after) {
  std::vector<std::string> found;
  if ((after.mxcsr & fp::kSseControl) != (before.mxcsr & fp::kSseControl)) {
    found.push_back(format("%s left the host MXCSR 0x%04X, not 0x%04X", touch.c_str(), after.mxcsr,
                           before.mxcsr));
  } else if ((before.mxcsr & kSseFlags & ~after.mxcsr) != 0) {
    found.push_back(format("%s cleared the host's sticky MXCSR flags 0x%02X (MXCSR 0x%04X, not "
                           "0x%04X)",
                           touch.c_str(), before.mxcsr & kSseFlags & ~after.mxcsr, after.mxcsr,
                           before.mxcsr));
  }
  if (after.x87Control != before.x87Control) {
    found.push_back(format("%s left the host x87 control word 0x%04X, not 0x%04X", touch.c_str(),
                           after.x87Control, before.x87Control));
  }
  // Flags 0x21 before and 0x20 after give 0x01, a lost flag; the reverse gives 0, since new flags
  // are allowed.
  const uint16_t lostFlags = before.x87Status & kX87Flags & ~after.x87Status;
  const bool pending =
      (after.x87Status & kX87ErrorSummary) != 0 && (before.x87Status & kX87ErrorSummary) == 0;
  // One value pushed and left there moves the top from 0 to 7, so the masked status goes from 0 to
  // 0x3800.
  if (lostFlags != 0 || pending || (after.x87Status & kX87Top) != (before.x87Status & kX87Top)) {
    found.push_back(format("%s left the host x87 status word 0x%04X, not 0x%04X%s", touch.c_str(),
                           after.x87Status, before.x87Status,
                           pending ? " (an exception pending)" : ""));
  }
  if (after.x87Tags != before.x87Tags) {
    found.push_back(format("%s left x87 registers in use (tags 0x%02X, not 0x%02X)", touch.c_str(),
                           after.x87Tags, before.x87Tags));
  }
  return found;
}

void recordStartState() { g_start = FpState::now(); }

const FpState &startState() { return g_start; }

} // namespace check
