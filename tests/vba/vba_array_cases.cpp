// Checks what of vba/DblBridge.bas's array procedures only the text shows:
// the module's procedures can be read, and the buffer helpers that a user's
// own procedure calls have the same signature in both forms of VBA (only
// one of which LibreOffice compiles). How arrays are handed on (one or two
// dimensions from the first element in memory order, every element
// counted, the copies' direction) runs in LibreOffice:
// tests/vba/libreoffice/module_decisions.py.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vba;

TEST(VbaModule, ProceduresAndEnumsAreReadable) {
  const Module &module = dblBridgeModule();
  for (const std::string &problem : module.procedureProblems) {
    ADD_FAILURE() << problem;
  }
  EXPECT_FALSE(module.procedures.empty());
}

// DblBridgeReadBuffer and DblBridgeWriteBuffer take what a callback
// procedure is given, the buffer's address and count, and a Double array.
class BufferHelper
    : public ::testing::TestWithParam<std::tuple<const char *, Branch, const char *>> {};

TEST_P(BufferHelper, TakesTheProcedureArgumentsAndAnArray) {
  const char *name = std::get<0>(GetParam());
  const Branch branch = std::get<1>(GetParam());
  const char *address = std::get<2>(GetParam());
  const Procedure *item = dblBridgeModule().procedure(name);
  ASSERT_NE(item, nullptr) << name << " is not in the module";
  const auto header = std::find_if(item->headers.begin(), item->headers.end(),
                                   [&](const Header &h) { return h.branch == branch; });
  ASSERT_NE(header, item->headers.end()) << "no header in the " << branchName(branch) << " branch";
  EXPECT_TRUE(sameWord(header->scope, "Public") && sameWord(header->kind, "Sub"))
      << "line " << header->line << ": a Public Sub, callable from any module";

  const std::vector<std::tuple<const char *, bool, const char *>> expected = {
      {"ByVal", false, address}, {"ByVal", false, "Long"}, {"ByRef", true, "Double"}};
  ASSERT_EQ(header->params.size(), expected.size()) << "line " << header->line;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Param &got = header->params[i];
    const auto [passing, array, type] = expected[i];
    EXPECT_TRUE(sameWord(got.passing, passing) && got.array == array && sameWord(got.type, type))
        << "line " << header->line << ", parameter " << i + 1 << ": " << got.passing << " "
        << got.name << (got.array ? "()" : "") << " As " << got.type << ", expected " << passing
        << (array ? " ...() As " : " ... As ") << type;
  }
}

std::string helperCase(const ::testing::TestParamInfo<BufferHelper::ParamType> &test) {
  return std::string(std::get<0>(test.param)) + "_" + branchName(std::get<1>(test.param));
}

INSTANTIATE_TEST_SUITE_P(
    BothForms, BufferHelper,
    ::testing::Values(std::tuple("DblBridgeReadBuffer", Branch::Vba7, "LongPtr"),
                      std::tuple("DblBridgeReadBuffer", Branch::Older, "Long"),
                      std::tuple("DblBridgeWriteBuffer", Branch::Vba7, "LongPtr"),
                      std::tuple("DblBridgeWriteBuffer", Branch::Older, "Long")),
    helperCase);

} // namespace
