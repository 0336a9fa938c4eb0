#include "page/http/decimal.hpp"

#include <limits>

#include "page/http/faults.hpp"

namespace page {

std::int64_t parseDecimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') {
    raise(Fault::InvalidInteger, text);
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
    raise(Fault::InvalidInteger, text);
  }
  if (overflow || (!negative && value == kMin)) {
    raise(Fault::IntegerOutOfRange);
  }
  return negative ? value : -value;
}

std::int64_t parseDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      raise(Fault::InvalidInteger, text);
    }
  }
  return parseDecimal(text);
}

}  // namespace page
