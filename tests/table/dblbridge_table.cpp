// Runs every case of the table through the four operations of the library,
// loaded by file name as a host loads it, checks each result against the
// reference model and writes one line of results per case to the file
// named on the command line. Every build writes the same file when the
// library behaves the same in all of them. Exits 1 on any mismatch.
#include "case_runner.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: dblbridge_table RESULTS-FILE\n";
    return 2;
  }
  const host::Module module(DBLBRIDGE_LIBRARY);
  if (!module.loaded()) {
    std::cerr << "cannot load " << DBLBRIDGE_LIBRARY << ": " << module.error() << '\n';
    return 2;
  }
  const host::Exchange api = host::resolveExchange(module);
  if (!api.complete()) {
    std::cerr << DBLBRIDGE_LIBRARY << " lacks one of the four exports\n";
    return 2;
  }

  table::Checker check;
  table::checkModel(check);
  const std::vector<table::Case> cases = table::makeCases();
  std::string results;
  for (size_t i = 0; i < cases.size(); ++i) {
    results += table::runCase(api, cases[i], i, check);
  }
  // Binary, so that the lines end the same on Windows.
  std::ofstream out(argv[1], std::ios::binary);
  out << results;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << '\n';
    return 2;
  }
  for (const std::string &mismatch : check.mismatches()) {
    std::cerr << mismatch << '\n';
  }
  std::cout << cases.size() << " cases through the four operations, " << check.mismatches().size()
            << " mismatches with the reference model; results in " << argv[1] << '\n';
  return check.mismatches().empty() ? 0 : 1;
}
