// The decimal-integer rule: accepted texts must mean what they say, and refusals must carry
// the fixed messages.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "page/http/decimal.hpp"
#include "support/failure.hpp"

namespace {

struct Result {
  bool accepted = false;
  std::int64_t value = 0;
  std::string message;
};

Result read(std::string_view text) {
  Result result;
  try {
    result.value = page::parseDecimal(text);
    result.accepted = true;
  } catch (const support::Failure& failure) {
    fuzzCheck(failure.kind() == support::FailureKind::InvalidValue, "refusals are InvalidValue");
    result.message = failure.message();
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result result = read(text);
  if (!result.accepted) {
    fuzzCheck(result.message == "invalid integer: " + std::string(text) ||
                  result.message == "Parsed integer outside of valid range",
              "refusal message");
  }

  // A sign, then digits with underscores after them: anything else is refused whole.
  std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  bool well_formed = text.size() > sign && text[sign] >= '0' && text[sign] <= '9';
  std::string digits(text.substr(0, sign));
  for (std::size_t i = sign; i < text.size() && well_formed; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits += text[i];
    } else if (text[i] != '_') {
      well_formed = false;
    }
  }
  if (!well_formed) {
    fuzzCheck(!result.accepted && result.message == "invalid integer: " + std::string(text),
              "malformed texts are refused as invalid");
    return 0;
  }

  // Without its underscores the text reads the same, and agrees with the library's reading.
  const Result plain = read(digits);
  fuzzCheck(plain.accepted == result.accepted && plain.value == result.value &&
                plain.message == result.message,
            "underscores after digits change nothing");
  std::string_view library(digits);
  if (library.starts_with('+')) {
    library.remove_prefix(1);
  }
  std::int64_t expected = 0;
  const auto [end, error] =
      std::from_chars(library.data(), library.data() + library.size(), expected);
  fuzzCheck(end == library.data() + library.size(), "library reads the whole text");
  if (error == std::errc::result_out_of_range) {
    fuzzCheck(!result.accepted && result.message == "Parsed integer outside of valid range",
              "out of range is refused as such");
    return 0;
  }
  fuzzCheck(result.accepted && result.value == expected, "value matches");
  // Round trip: the value printed and read again gives itself.
  fuzzCheck(read(std::to_string(result.value)).value == result.value, "round trip");
  return 0;
}
