#pragma once
// Test programs that create an HTTP client load the TLS library first, as the tool does at
// start-up: `::testing::AddGlobalTestEnvironment(new testing_support::TlsLoaded)`.

#include <gtest/gtest.h>

#include "page/net/tls.hpp"

namespace testing_support {

class TlsLoaded : public ::testing::Environment {
 public:
  void SetUp() override { page::tls::loadLibrary(); }
};

}  // namespace testing_support
