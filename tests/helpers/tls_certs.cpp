#include "helpers/tls_certs.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"

namespace testing_support {

namespace {

void openssl(const std::vector<std::string>& arguments) {
  static const std::string program = findProgram("openssl");
  if (program.empty()) {
    throw std::runtime_error("the openssl command is not installed");
  }
  ProcessOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = runProcess(options);
  if (result.exit_code != 0) {
    throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.err);
  }
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// EC keys: quick to make, so the set costs little per test program.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

KeyPair signedByCa(const std::string& dir, const std::string& name, const std::string& cn,
                   const std::string& alt_names, const std::string& days) {
  KeyPair pair{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  const std::string request = dir + "/" + name + ".csr";
  const std::string extensions = dir + "/" + name + ".ext";
  writeFile(extensions, "subjectAltName=" + alt_names +
                            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl(join({"req", "-new"},
               join(kNewKey, {"-keyout", pair.key, "-out", request, "-subj", "/CN=" + cn})));
  static int serial = 1;
  openssl({"x509", "-req", "-in", request, "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
           "-set_serial", std::to_string(++serial), "-days", days, "-extfile", extensions, "-out",
           pair.certificate});
  return pair;
}

class Store {
 public:
  Store() {
    const std::string& dir = directory_.path();
    certs_.directory = dir;
    certs_.ca = dir + "/ca.pem";
    openssl(join(
        {"req", "-x509"},
        join(kNewKey, {"-keyout", dir + "/ca.key", "-out", certs_.ca, "-subj", "/CN=Scrap Test CA",
                       "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"})));
    const std::string localhost_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    certs_.localhost = signedByCa(dir, "localhost", "localhost", localhost_names, "2");
    certs_.other_host = signedByCa(dir, "other", "other.example", "DNS:other.example", "2");
    // A negative validity puts the end a day before the start, which is now.
    certs_.expired = signedByCa(dir, "expired", "localhost", localhost_names, "-1");
    certs_.self_signed = {dir + "/self.pem", dir + "/self.key"};
    openssl(join({"req", "-x509"},
                 join(kNewKey, {"-keyout", certs_.self_signed.key, "-out",
                                certs_.self_signed.certificate, "-subj", "/CN=localhost", "-days",
                                "2", "-addext", "subjectAltName=" + localhost_names})));
  }
  const TestCertificates& certs() const { return certs_; }

 private:
  TempDir directory_;
  TestCertificates certs_;
};

}  // namespace

const TestCertificates& testCertificates() {
  static const Store store;
  return store.certs();
}

const KeyPair& certificateByTestCa(const std::string& name, const std::string& cn,
                                   const std::string& extensions) {
  static std::mutex mutex;
  static std::map<std::string, KeyPair> made;
  const std::lock_guard lock(mutex);
  if (const auto found = made.find(name); found != made.end()) {
    return found->second;
  }
  const TestCertificates& certs = testCertificates();
  const std::string& dir = certs.directory;
  KeyPair pair{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  const std::string request = dir + "/" + name + ".csr";
  const std::string extension_file = dir + "/" + name + ".ext";
  writeFile(extension_file, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" +
                                extensions + (extensions.empty() ? "" : "\n"));
  openssl(join({"req", "-new"},
               join(kNewKey, {"-keyout", pair.key, "-out", request, "-subj", "/CN=" + cn})));
  openssl({"x509", "-req", "-in", request, "-CA", certs.ca, "-CAkey", dir + "/ca.key",
           "-set_serial", std::to_string(1000 + made.size()), "-days", "2", "-extfile",
           extension_file, "-out", pair.certificate});
  return made.emplace(name, std::move(pair)).first->second;
}

std::string findProgram(const std::string& name) {
  std::vector<std::string> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream list(path);
    for (std::string dir; std::getline(list, dir, ':');) {
      dirs.push_back(dir);
    }
  }
  dirs.insert(dirs.end(), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace testing_support
