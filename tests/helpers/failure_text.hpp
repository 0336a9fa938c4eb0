#pragma once
// The one way the tests look at a failure: run the code and compare its "Kind: message" (the
// kind's identifier as the report prints it), or "no failure" when it returns.

#include <functional>
#include <string>
#include <string_view>

#include "support/failure.hpp"

namespace testing_support {

inline constexpr std::string_view kNoFailure = "no failure";

inline std::string failureText(const support::Failure& failure) {
  return std::string(support::kindName(failure.kind())) + ": " + failure.message();
}

// "Kind: message" of the failure `body` raises, or "no failure" when it returns; with `trace`,
// the failure's trace goes there too (left empty without one). Anything else `body` throws
// passes through.
inline std::string failureOf(const std::function<void()>& body, std::string* trace = nullptr) {
  try {
    body();
  } catch (const support::Failure& failure) {
    if (trace != nullptr) {
      *trace = failure.trace();
    }
    return failureText(failure);
  }
  return std::string(kNoFailure);
}

}  // namespace testing_support
