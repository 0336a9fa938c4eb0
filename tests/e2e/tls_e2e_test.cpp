// The real binary over https. Its trusted CAs come from fixed places only, so each run gets a
// private mount namespace in which those places are covered: by a bundle holding the test
// CA, or by empty files and directories. The TLS library can be hidden the same way.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/tls_error.hpp"
#include "helpers/tls_server.hpp"
#include "helpers/trusted_run.hpp"
#include "page/net/tls.hpp"

namespace {

using testing_support::lastLine;
using testing_support::Nginx;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::testCertificates;

using page::tls::kCaPlaces;
using testing_support::runToolAfterMounts;
using testing_support::shellQuoted;
using testing_support::trustOnlyMounts;
using testing_support::withoutLibraryCodes;

// Shell commands covering every existing CA place with an empty file or directory.
std::string trustNothing(const std::string& empty_file) {
  std::string mounts;
  for (std::string_view view : kCaPlaces) {
    const std::string place(view);
    struct stat info {};
    if (::stat(place.c_str(), &info) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      mounts += "mount -t tmpfs tmpfs " + shellQuoted(place) + "\n";
    } else {
      mounts += "mount --bind " + shellQuoted(empty_file) + " " + shellQuoted(place) + "\n";
    }
  }
  return mounts;
}

class TlsEndToEnd : public testing::Test {
 protected:
  void SetUp() override { empty_ = scratch_.write("empty.crt"); }

  testing_support::TempDir scratch_;
  std::string empty_;
};

TEST_F(TlsEndToEnd, VerifiedPagesAndCertificateFailures) {
  SKIP_WITHOUT_NGINX();
  SKIP_WITHOUT_NAMESPACES();
  const auto& certs = testCertificates();
  struct {
    const testing_support::KeyPair& pair;
    std::string host;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {certs.localhost, "localhost", ""},
      {certs.localhost, "127.0.0.1", ""},
      {certs.other_host, "localhost",
       "Error: unhandled exception: SSL Certificate check failed. [Tls]"},
      {certs.other_host, "127.0.0.1",
       "Error: unhandled exception: SSL Certificate check failed. [Tls]"},
      {certs.self_signed, "127.0.0.1",
       "Error: unhandled exception: error:...:certificate verify failed [Tls]"},
  };
  for (const auto& c : cases) {
    auto nginx = Nginx::start({}, {}, &c.pair);
    std::ofstream(nginx->root() + "/page.html") << "<div><a href=\"/target\">go</a></div>\n";
    const std::string url =
        "https://" + c.host + ":" + std::to_string(nginx->tlsPort()) + "/page.html";
    // SSL_CERT_FILE names a bundle that would trust the server: it must change nothing.
    const ProcessResult result =
        runToolAfterMounts(trustOnlyMounts(certs.ca), url + "\n", {"SSL_CERT_FILE=" + certs.ca});
    EXPECT_TRUE(result.out.starts_with("URL:\ngiven url is: " + url + "\n")) << result.out;
    if (c.failure.empty()) {
      EXPECT_EQ(0, result.exit_code) << url << "\n" << result.err;
      EXPECT_EQ("", result.err);
      EXPECT_NE(std::string::npos, result.out.find("/target")) << result.out;
    } else {
      EXPECT_EQ(1, result.exit_code) << url;
      EXPECT_EQ(c.failure, withoutLibraryCodes(lastLine(result.err))) << url;
      EXPECT_NE(std::string::npos, result.err.find("\n[[reraised from:\n")) << result.err;
      EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out);
    }
  }
}

TEST_F(TlsEndToEnd, NoTrustedCasEndsTheRunBeforeThePrompt) {
  SKIP_WITHOUT_NAMESPACES();
  // The machine's own bundle in the environment changes nothing either.
  const ProcessResult result = runToolAfterMounts(
      trustNothing(empty_), "http://127.0.0.1:1/\n",
      {"SSL_CERT_FILE=" + testCertificates().ca, "SSL_CERT_DIR=" + testCertificates().directory});
  EXPECT_EQ("", result.out);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_EQ("Error: unhandled exception: No SSL/TLS CA certificates found. [InputOutput]",
            lastLine(result.err));
  EXPECT_TRUE(result.err.substr(0, result.err.find('\n')).ends_with(" main")) << result.err;
}

// Shell commands giving /etc a copy of itself in which the CA directory place holds exactly
// the files of `directory` (after trustNothing has covered every other place).
std::string onlyCaDirectory(const std::string& directory, const std::string& scratch) {
  const std::string place(kCaPlaces[4]);
  const std::string copy = scratch + "/etc";
  const std::string copied_place = copy + place.substr(std::string("/etc").size());
  return "mkdir -p " + shellQuoted(copy) + "\nmount -t tmpfs tmpfs " + shellQuoted(copy) +
         "\ncp -a /etc/. " + shellQuoted(copy) + "\nrm -rf " + shellQuoted(copied_place) +
         "\nmkdir -p " + shellQuoted(copied_place) + "\ncp -a " + shellQuoted(directory + "/.") +
         " " + shellQuoted(copied_place) + "\nmount --bind " + shellQuoted(copy) + " /etc\n";
}

// A CA directory is offered as a hashed directory when it holds a "*.0" file, then file by
// file in sorted name order, hidden files left out; the first candidate accepted ends the
// search, so a certificate that does not trust the server, offered first, fails the run.
TEST_F(TlsEndToEnd, CaDirectoryCandidatesInSortedOrder) {
  SKIP_WITHOUT_NGINX();
  SKIP_WITHOUT_NAMESPACES();
  const auto& certs = testCertificates();
  ProcessOptions hash;
  hash.argv = {testing_support::findProgram("openssl"), "x509", "-hash", "-noout", "-in", certs.ca};
  const std::string hashed_name = testing_support::runProcess(hash).out.substr(0, 8) + ".0";
  const std::string ca = testing_support::readFile(certs.ca);
  const std::string untrusting = testing_support::readFile(certs.self_signed.certificate);
  const std::string verify_failed =
      "Error: unhandled exception: error:...:certificate verify failed [Tls]";
  struct {
    std::vector<std::pair<std::string, std::string>> files;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {{{"a-junk", "not a certificate\n"}, {"b-ca.pem", ca}}, ""},
      {{{"a-untrusting.pem", untrusting}, {"b-ca.pem", ca}}, verify_failed},
      {{{".a-untrusting.pem", untrusting}, {"b-ca.pem", ca}}, ""},
      {{{"!untrusting.pem", untrusting}, {hashed_name, ca}}, ""},
      {{{"!untrusting.pem", untrusting}, {hashed_name + ".txt", ca}}, verify_failed},
  };
  auto nginx = Nginx::start({}, {}, &certs.localhost);
  std::ofstream(nginx->root() + "/page.html") << "<div><a href=\"/target\">go</a></div>\n";
  const std::string url = "https://127.0.0.1:" + std::to_string(nginx->tlsPort()) + "/page.html";
  for (const auto& c : cases) {
    testing_support::TempDir directory;
    for (const auto& [name, content] : c.files) {
      directory.write(name, content);
    }
    const ProcessResult result = runToolAfterMounts(
        trustNothing(empty_) + onlyCaDirectory(directory.path(), scratch_.path()), url + "\n");
    const std::string label = c.files.front().first + ", " + c.files.back().first;
    if (c.failure.empty()) {
      EXPECT_EQ(0, result.exit_code) << label << "\n" << result.err;
      EXPECT_NE(std::string::npos, result.out.find("/target")) << label;
    } else {
      EXPECT_EQ(1, result.exit_code) << label;
      EXPECT_EQ(c.failure, withoutLibraryCodes(lastLine(result.err))) << label;
    }
  }
}

// The file the dynamic loader opens for `name`, or empty.
std::string loadedPath(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW);
  if (handle == nullptr) {
    return {};
  }
  link_map* map = nullptr;
  ::dlinfo(handle, RTLD_DI_LINKMAP, &map);
  std::string path = map != nullptr ? map->l_name : "";
  ::dlclose(handle);
  return std::filesystem::canonical(path);
}

TEST_F(TlsEndToEnd, HiddenTlsLibraryStopsWithoutReport) {
  SKIP_WITHOUT_NAMESPACES();
  const std::string library = loadedPath("libssl.so.3");
  if (library.empty()) {
    GTEST_SKIP() << "libssl.so.3 (Debian package libssl3) is not installed";
  }
  // Every libssl.so* beside it becomes an empty file, whichever name points where.
  std::string mounts;
  const auto dir = std::filesystem::path(library).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name.starts_with("libssl.so") && entry.is_regular_file() && !entry.is_symlink()) {
      mounts +=
          "mount --bind " + shellQuoted(empty_) + " " + shellQuoted(entry.path().string()) + "\n";
    }
  }
  const ProcessResult result = runToolAfterMounts(mounts, "http://127.0.0.1:1/\n");
  EXPECT_EQ("", result.out);
  EXPECT_EQ(1, result.exit_code);
  const std::string expected =
      "could not load: "
      "libssl.so(.3|.1.1|.1.0.2|.1.0.1|.1.0.0|.0.9.9|.0.9.8|.48|.47|.46|.45|.44|.43|.41|.39|.38|"
      ".10|)\nhint: ";
  EXPECT_TRUE(result.err.starts_with(expected)) << result.err;
  EXPECT_EQ(2, std::count(result.err.begin(), result.err.end(), '\n')) << result.err;
}

}  // namespace
