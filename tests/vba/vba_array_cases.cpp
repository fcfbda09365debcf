// Checks how vba/DblBridge.bas hands a VBA array to the library, as far as
// the text shows it: the procedures that take a Double array accept one or
// two dimensions, start at the first element in memory order, count every
// element and refuse more dimensions; the buffer helpers that a user's own
// procedure calls have the same signature in both forms of VBA and copy in
// the direction that their names say.
#include "vba_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vba;

// The text with no spaces around parentheses and commas.
std::string tight(const std::string &text) {
  static const std::regex spaced(R"(\s*([(),])\s*)");
  return std::regex_replace(text, spaced, "$1");
}

// The text inside the parentheses that open at `open`.
std::string enclosed(const std::string &text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return text.substr(open + 1);
}

// The subscripts of `array` in a line: "LBound(values)" for values(LBound(values)).
std::vector<std::string> subscripts(const std::string &line, const std::string &array) {
  const std::string code = tight(line);
  const std::regex use("\\b" + array + "\\(", std::regex::icase);
  std::vector<std::string> found;
  for (std::sregex_iterator it(code.begin(), code.end(), use), end; it != end; ++it) {
    found.push_back(enclosed(code, static_cast<std::size_t>(it->position() + it->length() - 1)));
  }
  return found;
}

// Whether the procedure, or one that it calls, raises `error`.
bool raises(const std::string &procedure, const std::string &error) {
  const Module &module = dblBridgeModule();
  const std::regex raise("^Err\\.Raise\\s+" + error + "\\b", std::regex::icase);
  for (const std::string &name : module.reachable(procedure)) {
    for (const Line &line : module.procedure(name)->body) {
      if (std::regex_search(line.bare, raise)) {
        return true;
      }
    }
  }
  return false;
}

const Param *arrayParameter(const Header &header) {
  const auto found = std::find_if(header.params.begin(), header.params.end(),
                                  [](const Param &param) { return param.array; });
  return found == header.params.end() ? nullptr : &*found;
}

TEST(VbaModule, ProceduresAndEnumsAreReadable) {
  const Module &module = dblBridgeModule();
  for (const std::string &problem : module.procedureProblems) {
    ADD_FAILURE() << problem;
  }
  EXPECT_FALSE(module.procedures.empty());
}

class TakesAnArray : public ::testing::TestWithParam<const char *> {};

// A 2-D Double array is one block in memory, first index fastest. The
// procedure passes on its first element, values(LBound(values, 1),
// LBound(values, 2)), or for one dimension values(LBound(values)), and no
// other element; it refuses a count beyond all the elements and an array of
// three or more dimensions.
TEST_P(TakesAnArray, OfOneOrTwoDimensionsFromItsFirstElement) {
  const Module &module = dblBridgeModule();
  const Procedure *item = module.procedure(GetParam());
  ASSERT_NE(item, nullptr) << GetParam() << " is not in the module";
  for (const Header &header : item->headers) {
    EXPECT_TRUE(sameWord(header.scope, "Public")) << "line " << header.line;
  }
  const Param *array = arrayParameter(item->headers.front());
  ASSERT_NE(array, nullptr) << GetParam() << " takes no array";
  EXPECT_TRUE(sameWord(array->passing, "ByRef") && sameWord(array->type, "Double"))
      << "line " << item->headers.front().line << ": " << array->name;

  const std::string oneDimension = "LBound(" + array->name + ")";
  const std::string twoDimensions = "LBound(" + array->name + ",1),LBound(" + array->name + ",2)";
  int ones = 0;
  int twos = 0;
  for (const Line &line : item->body) {
    for (const std::string &subscript : subscripts(line.bare, array->name)) {
      if (sameWord(subscript, oneDimension)) {
        ++ones;
      } else if (sameWord(subscript, twoDimensions)) {
        ++twos;
      } else {
        ADD_FAILURE() << "line " << line.number << " reaches " << array->name << "(" << subscript
                      << "), not the first element in memory order: " << line.code;
      }
    }
  }
  EXPECT_GT(ones, 0) << "never passes the first element of a 1-D array";
  EXPECT_GT(twos, 0) << "never passes the first element of a 2-D array";

  EXPECT_TRUE(raises(GetParam(), "dblBridgeCountTooLarge"))
      << "nothing stops a count larger than the array";
  EXPECT_TRUE(raises(GetParam(), "dblBridgeTooManyDimensions"))
      << "nothing refuses an array of three or more dimensions";
}

INSTANTIATE_TEST_SUITE_P(Procedures, TakesAnArray,
                         ::testing::Values("DblBridgeReceive", "DblBridgeDeliver",
                                           "DblBridgeReadBuffer", "DblBridgeWriteBuffer"),
                         [](const auto &test) { return std::string(test.param); });

// An array's size is the product of all its dimensions: no bound is taken
// without naming its dimension, except the lower bound that gives the first
// element of a 1-D array, values(LBound(values)).
TEST(VbaModule, EveryBoundNamesItsDimension) {
  const std::regex upper(R"(\bUBound\(\w+\))", std::regex::icase);
  const std::regex lowerBound(R"(\bLBound\(\w+\))", std::regex::icase);
  const std::regex firstElement(R"(\b(\w+)\(LBound\(\1\)\))", std::regex::icase);
  auto count = [](const std::string &text, const std::regex &pattern) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                         std::sregex_iterator());
  };
  for (const Line &line : dblBridgeModule().lines) {
    const std::string code = tight(line.bare);
    EXPECT_EQ(count(code, upper), 0) << "line " << line.number << ": " << line.code;
    EXPECT_EQ(count(code, lowerBound), count(code, firstElement))
        << "line " << line.number << ": " << line.code;
  }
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

// CopyMemory takes the destination first: DblBridgeReadBuffer copies into
// the array, DblBridgeWriteBuffer into the buffer.
TEST(VbaModule, BufferHelpersCopyTheWayTheirNamesSay) {
  const std::vector<std::tuple<const char *, bool>> helpers = {{"DblBridgeReadBuffer", true},
                                                               {"DblBridgeWriteBuffer", false}};
  const std::regex copy(R"(^CopyMemory\s+(.*)$)", std::regex::icase);
  for (const auto &[name, intoArray] : helpers) {
    const Procedure *item = dblBridgeModule().procedure(name);
    ASSERT_NE(item, nullptr) << name;
    const std::string buffer = lower(item->headers.front().params.front().name);
    const std::string array = lower(arrayParameter(item->headers.front())->name);
    int copies = 0;
    for (const Line &line : item->body) {
      std::smatch m;
      if (!std::regex_match(line.bare, m, copy)) {
        continue;
      }
      ++copies;
      const std::vector<std::string> args = splitArguments(m[1]);
      ASSERT_EQ(args.size(), 3u) << "line " << line.number;
      const std::string to = lower(tight(args[0]));
      const std::string from = lower(tight(args[1]));
      const std::string bufferArg = "byval " + buffer;
      EXPECT_EQ(to.rfind(intoArray ? array + "(" : bufferArg, 0), 0u)
          << name << ", line " << line.number << " copies into " << args[0];
      EXPECT_EQ(from.rfind(intoArray ? bufferArg : array + "(", 0), 0u)
          << name << ", line " << line.number << " copies from " << args[1];
    }
    EXPECT_GT(copies, 0) << name << " copies nothing";
  }
}

} // namespace
