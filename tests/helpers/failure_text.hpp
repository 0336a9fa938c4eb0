#pragma once
// How the tests show a failure: its kind's identifier and its message, "Kind: message".

#include <string>

#include "support/failure.hpp"

namespace testing_support {

inline std::string failureText(const support::Failure& failure) {
  return std::string(support::kindName(failure.kind())) + ": " + failure.message();
}

}  // namespace testing_support
