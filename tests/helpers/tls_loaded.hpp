#pragma once
// Test programs that create an HTTP client load the TLS library first, as the tool does at
// start-up (creating a client makes the default TLS context). Including this header is enough.

#include <gtest/gtest.h>

#include "page/net/tls.hpp"

namespace testing_support {

class TlsLoaded : public ::testing::Environment {
 public:
  void SetUp() override { page::tls::loadLibrary(); }
};

// One registration per test program, however many of its files include this.
inline const ::testing::Environment* const kTlsLoaded =
    ::testing::AddGlobalTestEnvironment(new TlsLoaded);

}  // namespace testing_support
