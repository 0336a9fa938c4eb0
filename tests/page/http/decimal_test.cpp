#include "page/http/decimal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "helpers/failure_text.hpp"

namespace {

// An underscore is skipped once a digit has been read, so 1__0 gives 10 and 7_ gives 7. The last
// two rows are the ends of the int64 range.
TEST(Decimal, ReadsSignsDigitsAndUnderscores) {
  struct {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"0", 0},
      {"200", 200},
      {"+8080", 8080},
      {"-12", -12},
      {"1_000_000", 1000000},
      {"1__0", 10},
      {"7_", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, page::parseDecimal(c.text)) << c.text;
  }
}

// An underscore before the first digit is refused, even after a sign. A range failure has a fixed
// message that leaves the text out.
TEST(Decimal, RefusesOtherTextsAndHugeValues) {
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid integer: "},
      {"+", "invalid integer: +"},
      {"_1", "invalid integer: _1"},
      {"-_1", "invalid integer: -_1"},
      {"12a", "invalid integer: 12a"},
      {" 12", "invalid integer:  12"},
      {"12 ", "invalid integer: 12 "},
      {"0x10", "invalid integer: 0x10"},
      {"1.5", "invalid integer: 1.5"},
      {"9223372036854775808", "Parsed integer outside of valid range"},
      {"-9223372036854775809", "Parsed integer outside of valid range"},
      {"99999999999999999999999", "Parsed integer outside of valid range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ("InvalidValue: " + c.message,
              testing_support::failureOf([&] { (void)page::parseDecimal(c.text); }))
        << c.text;
  }
}

// Ports and Content-Length: digits only, leading zeros kept, the same failures.
TEST(Decimal, DigitsOnlyRefusesSignsAndUnderscores) {
  EXPECT_EQ(8080, page::parseDigits("0008080"));
  EXPECT_EQ(INT64_MAX, page::parseDigits("9223372036854775807"));
  struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid integer: "},
      {"+45965", "invalid integer: +45965"},
      {"-5", "invalid integer: -5"},
      {"3_8629", "invalid integer: 3_8629"},
      {"1_0", "invalid integer: 1_0"},
      {"5 ", "invalid integer: 5 "},
      {"\xD9\xA1", "invalid integer: \xD9\xA1"},
      {"9223372036854775808", "Parsed integer outside of valid range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ("InvalidValue: " + c.message,
              testing_support::failureOf([&] { (void)page::parseDigits(c.text); }))
        << c.text;
  }
}

}  // namespace
