/*
 * Checks lookupNamedReference in two ways: names picked by hand, both known and unknown, and a
 * fresh run of the generator script compared with the checked-in table. Expected characters are
 * given as code points and pass through encodeUtf8, so a lookup is compared as UTF-8 bytes. The
 * generator check needs python3 and the source tree, and is skipped without python3.
 */
#include "page/html/entities.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_certs.hpp"

namespace page {
namespace {

// encodeUtf8 fills the buffer and returns the length, so the string takes just the bytes written:
// 0xC6 gives the two bytes C3 86.
std::string utf8(std::uint32_t code_point) {
  char bytes[8];
  return std::string(bytes, encodeUtf8(code_point, bytes));
}

TEST(NamedReferences, HoldsTheSingleCodePointNames) {
  struct {
    std::string_view name;
    std::uint32_t code_point;
  } cases[] = {
      {"AElig", 0xC6},
      {"aelig", 0xE6},
      {"nbsp", 0xA0},
      {"NonBreakingSpace", 0xA0},
      {"copy", 0xA9},
      {"COPY", 0xA9},
      {"amp", 0x26},
      {"lt", 0x3C},
      {"gt", 0x3E},
      {"hellip", 0x2026},
      {"euro", 0x20AC},
      {"Afr", 0x1D504},
      {"CounterClockwiseContourIntegral", 0x2233},
      // Names that take another code point than the standard list gives.
      {"OverBar", 0xAF},
      {"UnderBar", 0x332},
      {"angst", 0x212B},
      {"epsi", 0x3F5},
      {"epsiv", 0x3B5},
      {"ohm", 0x2126},
      {"phiv", 0x3C6},
      {"varepsilon", 0x3B5},
      {"varphi", 0x3C6},
      // A name the standard list lacks.
      {"race", 0x29DA},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8(c.code_point), lookupNamedReference(c.name)) << c.name;
  }
}

// The match is exact: case counts, the ";" is not part of the name, and neither a prefix ("n") nor
// a known name with a letter added finds anything. A miss gives empty text.
TEST(NamedReferences, LacksOtherNames) {
  for (std::string_view name :
       {"bsolhsub", "suphsol", "nbsp;", "NBSP", "Nbsp", "", "n",
        // These stand for two code points in the standard list.
        "NotEqualTilde", "acE", "nvlt", "CounterClockwiseContourIntegralX"}) {
    EXPECT_EQ("", lookupNamedReference(name)) << name;
  }
}

std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The checked-in table is what the generator makes from the standard list today.
TEST(NamedReferences, CheckedInTableMatchesTheGenerator) {
  const std::string python = testing_support::findProgram("python3");
  if (python.empty()) {
    GTEST_SKIP() << "python3 is not installed";
  }
  // The generator writes to a scratch folder, so the checked-in table stays untouched.
  testing_support::TempDir scratch;
  const std::string output = scratch.path() + "/entities.inc";
  testing_support::ProcessOptions options;
  options.argv = {python, std::string(SCRAP_SOURCE_DIR) + "/tools/gen_entities.py", output};
  testing_support::ProcessResult result = testing_support::runProcess(options);
  ASSERT_EQ(0, result.exit_code) << result.err;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files whole.
  EXPECT_TRUE(contents(output) ==
              contents(std::string(SCRAP_SOURCE_DIR) + "/src/page/html/entities.inc"))
      << "src/page/html/entities.inc differs from the output of tools/gen_entities.py";
}

}  // namespace
}  // namespace page
