// A small host that loads the library by file name, performs the four
// transfers and prints each result beside the value it must have.
#include "module.h"

#include <cstdio>
#include <vector>

namespace {

constexpr int32_t kCount = 1000;

// Receives the library's buffer of reciprocals; returns how many of them
// are exactly 1/k.
int32_t DBLBRIDGE_CALL countReciprocals(double *elements, int32_t length) {
  int32_t exact = 0;
  for (int32_t k = 1; k <= length; ++k) {
    exact += elements[k - 1] == 1.0 / k ? 1 : 0;
  }
  return exact;
}

// Fills the library's empty buffer with reciprocals.
int32_t DBLBRIDGE_CALL writeReciprocals(double *elements, int32_t length) {
  for (int32_t k = 1; k <= length; ++k) {
    elements[k - 1] = 1.0 / k;
  }
  return 0;
}

bool report(const char *what, int32_t got, int32_t expected) {
  std::printf("  %-58s %6d   expected %6d   %s\n", what, got, expected,
              got == expected ? "ok" : "WRONG");
  return got == expected;
}

} // namespace

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : DBLBRIDGE_LIBRARY;
  host::Module module(file);
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load %s: %s\n", file, module.error().c_str());
    return 1;
  }
  const host::Exchange api = host::resolveExchange(module);
  if (!api.complete()) {
    std::fprintf(stderr, "%s lacks one of the four exports\n", file);
    return 1;
  }

  std::printf("dblbridge demo, %d-bit host: %s\n", static_cast<int>(sizeof(void *) * 8), file);
  std::vector<double> array(kCount);
  bool ok = report("deliverVBA: 1000 reciprocals into the host's array",
                   api.deliverVBA(array.data(), kCount), kCount);
  ok &=
      report("receiveVBA: those 1000 back, truncated sum", api.receiveVBA(array.data(), kCount), 7);
  ok &= report("trigger_writeVBA: procedure counts the exact 1/k it is given",
               api.trigger_writeVBA(countReciprocals, kCount), kCount);
  ok &= report("trigger_readVBA: procedure writes 1000 reciprocals, sum",
               api.trigger_readVBA(writeReciprocals, kCount), 7);
  std::printf("%s\n",
              ok ? "all four transfers gave their expected results" : "SOME TRANSFERS WENT WRONG");
  return ok ? 0 : 1;
}
