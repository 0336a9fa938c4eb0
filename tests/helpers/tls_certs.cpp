/*
 * Makes short-lived keys and certificates for TLS tests by running the openssl command.
 * testCertificates() builds a fixed set once per process in a static Store, the CA first because
 * its key signs most of the others; certificateByTestCa() adds further ones from the same CA on
 * demand and remembers them by name. The files share one TempDir owned by the Store, and the pairs
 * handed out hold paths into it, so they are of use only while the Store lives.
 */
#include "helpers/tls_certs.hpp"

#include <unistd.h>

#include <cstdio>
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

// `arguments` must not be empty: its first entry, the subcommand, names the failed step in the
// error.
void openssl(const std::vector<std::string>& arguments) {
  // Looked up once per process; a failed lookup is remembered too.
  static const std::string program = findProgram("openssl");
  if (program.empty()) {
    throw std::runtime_error("the openssl command is not installed");
  }
  ProcessOptions options;
  options.argv.push_back(program);
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  ProcessResult result = runProcess(options);
  // exit_code starts at -1, so a run that set no exit code also counts as failed.
  if (result.exit_code != 0) {
    throw std::runtime_error("openssl " + arguments.front() + " failed: " + result.err);
  }
}

void writeFile(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so an openssl run that follows
  // reads the full text.
  std::ofstream(path) << text;
}

// EC keys: quick to make, so the set costs little per test program.
const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes"};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A key and a signing request for `cn`, and the extensions file naming `alt_names`.
struct Request {
  KeyPair pair;
  std::string csr;
  std::string extensions;
};

Request newRequest(const std::string& dir, const std::string& name, const std::string& cn,
                   const std::string& alt_names) {
  Request request{{dir + "/" + name + ".pem", dir + "/" + name + ".key"},
                  dir + "/" + name + ".csr",
                  dir + "/" + name + ".ext"};
  writeFile(request.extensions, "subjectAltName=" + alt_names +
                                    "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl(join({"req", "-new"}, join(kNewKey, {"-keyout", request.pair.key, "-out", request.csr,
                                               "-subj", "/CN=" + cn})));
  return request;
}

int nextSerial() {
  static int serial = 1;
  // Counts up before returning, so the first serial is 2. The Store's three signed certificates
  // get 2, 3 and 4, clear of the numbers from 1000 that certificateByTestCa() uses.
  return ++serial;
}

// Needs ca.pem and ca.key in `dir` already.
KeyPair signedByCa(const std::string& dir, const std::string& name, const std::string& cn,
                   const std::string& alt_names) {
  Request request = newRequest(dir, name, cn, alt_names);
  openssl({"x509", "-req", "-in", request.csr, "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
           "-set_serial", std::to_string(nextSerial()), "-days", "2", "-extfile",
           request.extensions, "-out", request.pair.certificate});
  return request.pair;
}

// Valid for one day in 2001 only. `x509 -req` cannot date a certificate in the past on every
// OpenSSL from 3.0 on (later ones refuse a negative -days), but `ca` takes explicit dates.
KeyPair expiredByCa(const std::string& dir, const std::string& name, const std::string& cn,
                    const std::string& alt_names) {
  Request request = newRequest(dir, name, cn, alt_names);
  const std::string base = dir + "/" + name;
  // `ca` keeps its record of issued certificates here and expects the file to exist, even if
  // empty.
  writeFile(base + ".index", "");
  char serial[16];
  // `ca` reads this file as hexadecimal with an even number of digits: serial 4 is written as
  // "0004".
  std::snprintf(serial, sizeof serial, "%04X\n", nextSerial());
  writeFile(base + ".serial", serial);
  // The policy asks for a common name only, as the request's subject holds nothing else.
  writeFile(base + ".cnf",
            "[ca]\ndefault_ca = test\n"
            "[test]\ndatabase = " +
                base + ".index\nserial = " + base + ".serial\nnew_certs_dir = " + dir +
                "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                "[any]\ncommonName = supplied\n");
  // -batch answers the signing questions, which would otherwise wait for input. The dates read
  // YYMMDDHHMMSSZ.
  openssl({"ca", "-batch", "-notext", "-config", base + ".cnf", "-cert", dir + "/ca.pem",
           "-keyfile", dir + "/ca.key", "-in", request.csr, "-out", request.pair.certificate,
           "-extfile", request.extensions, "-startdate", "010101000000Z", "-enddate",
           "010102000000Z"});
  return request.pair;
}

class Store {
 public:
  Store() {
    const std::string& dir = directory_.path();
    certs_.directory = dir;
    certs_.ca = dir + "/ca.pem";
    // The CA must exist before anything is signed. CA:TRUE and keyCertSign are what let verifiers
    // accept it as an issuer.
    openssl(join(
        {"req", "-x509"},
        join(kNewKey, {"-keyout", dir + "/ca.key", "-out", certs_.ca, "-subj", "/CN=Scrap Test CA",
                       "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"})));
    // Clients that connect by address check the IP entries, not the DNS one.
    const std::string localhost_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
    certs_.localhost = signedByCa(dir, "localhost", "localhost", localhost_names);
    // Each bad certificate differs from the good one in one respect that matters, here the host
    // name, so a refusal has one clear cause. The next has only its dates wrong, and the
    // self-signed one only its issuer.
    certs_.other_host = signedByCa(dir, "other", "other.example", "DNS:other.example");
    certs_.expired = expiredByCa(dir, "expired", "localhost", localhost_names);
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
  // Built on the first call, with other threads waiting for it. If a step throws, the directory is
  // removed and the next call starts again.
  static const Store store;
  return store.certs();
}

// `name` alone is the key: a repeated name returns the first pair, whatever `cn` and `extensions`
// say. It also names the files, so it must differ from those of the fixed set, such as "ca" or
// "localhost".
const KeyPair& certificateByTestCa(const std::string& name, const std::string& cn,
                                   const std::string& extensions) {
  static std::mutex mutex;
  static std::map<std::string, KeyPair> made;
  // Held while openssl runs, so two threads cannot make the same files at once or take the same
  // serial.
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
  // Serials are 1000, 1001 and so on, as `made` only grows. A failure throws before the pair is
  // stored, so a later call tries again.
  openssl({"x509", "-req", "-in", request, "-CA", certs.ca, "-CAkey", dir + "/ca.key",
           "-set_serial", std::to_string(1000 + made.size()), "-days", "2", "-extfile",
           extension_file, "-out", pair.certificate});
  // References to map entries stay valid when others are added, so callers may keep this one.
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
  // Searched after PATH, which often leaves out the sbin directories.
  dirs.insert(dirs.end(), {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
  for (const std::string& dir : dirs) {
    const std::string candidate = dir + "/" + name;
    // An empty PATH entry is skipped; it would otherwise look in the root directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

}  // namespace testing_support
