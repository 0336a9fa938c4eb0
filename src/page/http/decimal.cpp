#include "page/http/decimal.hpp"

#include <limits>
#include <string>

#include "support/failure.hpp"

namespace page {

std::int64_t parseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') {
    throw support::Failure(support::FailureKind::InvalidValue,
                           "invalid integer: " + std::string(text));
  }
  // Accumulated as a negative number so that the most negative value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool overflow = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      overflow = true;
    } else {
      value = value * 10 - digit;
    }
    ++i;
    while (i < text.size() && text[i] == '_') {
      ++i;
    }
  }
  if (i != text.size()) {
    throw support::Failure(support::FailureKind::InvalidValue,
                           "invalid integer: " + std::string(text));
  }
  if (overflow || (!negative && value == kMin)) {
    throw support::Failure(support::FailureKind::InvalidValue,
                           "Parsed integer outside of valid range");
  }
  return negative ? value : -value;
}

std::int64_t parseDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      throw support::Failure(support::FailureKind::InvalidValue,
                             "invalid integer: " + std::string(text));
    }
  }
  return parseDecimal(text);
}

}  // namespace page
