// The table of cases that every build of the library runs: arrays made
// from a fixed seed, so that each build gets exactly the same doubles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace table {

struct Case {
  std::string kind;           // what sort of array it is, for the output
  std::vector<double> values; // summed by receiveVBA and trigger_readVBA
  int32_t count;              // the count given to deliverVBA and trigger_writeVBA
};

// The same cases, in the same order, on every platform and compiler.
std::vector<Case> makeCases();

} // namespace table
