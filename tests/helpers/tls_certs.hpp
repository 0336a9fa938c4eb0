#pragma once
// Certificates for TLS tests, made with the openssl command-line tool into a temporary
// directory the first time they are asked for, and removed when the test program ends.

#include <string>

namespace testing_support {

struct KeyPair {
  std::string certificate;  // PEM file path
  std::string key;          // PEM file path
};

struct TestCertificates {
  std::string directory;
  std::string ca;       // the test CA's certificate: a bundle of one
  KeyPair localhost;    // by the CA; DNS:localhost, IP:127.0.0.1, IP:::1
  KeyPair other_host;   // by the CA; DNS:other.example only
  KeyPair self_signed;  // names localhost, signed by itself
  KeyPair expired;      // by the CA, names localhost, no longer valid
};

// Made once per test program; throws std::runtime_error when openssl fails.
const TestCertificates& testCertificates();

// A certificate by the test CA for the subject CN `cn`, with `extensions` (openssl extension
// lines, such as "subjectAltName=DNS:a.example"; empty: none at all), made once per `name`
// into the directory of testCertificates(). Throws std::runtime_error when openssl fails.
const KeyPair& certificateByTestCa(const std::string& name, const std::string& cn,
                                   const std::string& extensions);

// Full path of a program found in PATH, /usr/sbin or /usr/bin; empty when absent.
std::string findProgram(const std::string& name);

}  // namespace testing_support
