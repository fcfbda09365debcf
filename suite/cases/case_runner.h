// Runs the table's cases through the four operations of a loaded module
// and checks every result against the reference model: the suite's case
// table, and the table program that compares the builds' results.
#pragma once

#include "module.h"
#include "table_cases.h"

#include <string>
#include <vector>

namespace table {

// The mismatches found so far, each in words with the case it belongs to.
class Checker {
public:
  void setCase(std::string label) { label_ = std::move(label); }
  void expect(const char *what, long long got, long long expected);
  const std::vector<std::string> &mismatches() const { return mismatches_; }

private:
  std::string label_;
  std::vector<std::string> mismatches_;
};

// Values of the model known by hand, so that a wrong model cannot pass
// unnoticed by agreeing with a wrong library.
void checkModel(Checker &check);

// Runs case `index` through `api`; returns its line of results (the same in
// every build of a module that behaves the same).
std::string runCase(const host::Exchange &api, const Case &c, size_t index, Checker &check);

} // namespace table
