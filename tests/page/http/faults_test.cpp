#include "page/http/faults.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers/failure_text.hpp"
#include "helpers/text.hpp"

namespace {

// How a document names a fault: its fixed text, cut before the detail and the punctuation
// that leads to it ("Invalid chunk size:", "invalid status code,").
std::string nameOf(const page::FaultEntry& fault) {
  std::string name(fault.text);
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  if (fault.shape == page::FaultShape::Quoted) {
    name += ',';
  }
  return name;
}

// The manual page's source with the escapes that fault texts meet undone.
std::string manualText() {
  std::string text = testing_support::readFile(SCRAP_SOURCE_DIR "/doc/scrap.1");
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '&')) {
      if (text[i + 1] == '-') {
        plain += '-';
      }
      ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

TEST(Faults, TheReadmeAndTheManualPageNameEachOne) {
  const std::string readme = testing_support::readFile(SCRAP_SOURCE_DIR "/README.md");
  const std::string manual = manualText();
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const page::FaultEntry& fault : page::kFaults) {
    const std::string name = nameOf(fault);
    EXPECT_NE(std::string::npos, readme.find(name)) << "README.md lacks: " << name;
    EXPECT_NE(std::string::npos, manual.find(name)) << "doc/scrap.1 lacks: " << name;
  }
}

TEST(Faults, MessagesTakeTheirShape) {
  struct {
    page::Fault fault;
    std::string detail;
    std::string failure;
  } cases[] = {
      {page::Fault::TooManyHeaders, "", "Protocol: too many headers"},
      {page::Fault::NoScheme, "ignored", "InvalidValue: No uri scheme supplied."},
      {page::Fault::InvalidChunkSize, "zz", "Protocol: Invalid chunk size: zz"},
      {page::Fault::InvalidStatus, "", "Protocol: invalid status code, ``"},
      {page::Fault::InvalidVersion, "HTTX/1.1 200",
       "Protocol: invalid http version, `HTTX/1.1 200`"},
      {page::Fault::NewlineInUrl, "", "Assertion: url shouldn't contain any newline characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.failure, testing_support::failureOf([&] { page::raise(c.fault, c.detail); }));
  }
}

}  // namespace
