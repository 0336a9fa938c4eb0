/*
 * Runs the tool in a mount namespace of its own, so that tests can replace system files for it
 * alone. trustOnlyMounts() and loopbackNameMounts() return shell lines, each ending in a newline,
 * which can be joined and given to runToolAfterMounts(). mountNamespaceProblem() tells beforehand
 * whether such mounts work here.
 */
#include "helpers/trusted_run.hpp"

#include <filesystem>
#include <fstream>

#include "helpers/text.hpp"
#include "helpers/tls_certs.hpp"
#include "page/net/tls.hpp"

namespace testing_support {

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed and reopened
    // around it: it's becomes 'it'\''s'.
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string mountNamespaceProblem() {
  // Tried once per program; later calls return the same answer.
  static const std::string problem = [] {
    const std::string unshare = findProgram("unshare");
    if (unshare.empty()) {
      return std::string("the unshare program (util-linux) is not installed");
    }
    ProcessOptions options;
    options.argv = {unshare, "-m", "/bin/sh", "-c", "mount -t tmpfs tmpfs /mnt"};
    const ProcessResult result = runProcess(options);
    if (result.exit_code != 0) {
      return "unshare -m with mount is not permitted (it needs root): " + result.err;
    }
    return std::string();
  }();
  return problem;
}

ProcessResult runToolAfterMounts(const std::string& mounts, const std::string& input,
                                 std::vector<std::string> env) {
  ProcessOptions options;
  // "set -e" stops at a failed mount, before the tool starts; "exec" makes the tool's exit status
  // the result.
  options.argv = {findProgram("unshare"), "-m", "/bin/sh", "-c",
                  "set -e\n" + mounts + "exec " + shellQuoted(SCRAP_BINARY)};
  options.input = input;
  options.env = std::move(env);
  return runProcess(options);
}

std::string trustOnlyMounts(const std::string& bundle) {
  const std::string first(page::tls::kCaPlaces.front());
  if (std::filesystem::exists(first)) {
    return "mount --bind " + shellQuoted(bundle) + " " + shellQuoted(first) + "\n";
  }
  // No file to cover: give its directory a fresh one.
  const std::string dir = std::filesystem::path(first).parent_path();
  return "mkdir -p " + shellQuoted(dir) + "\nmount -t tmpfs tmpfs " + shellQuoted(dir) + "\ncp " +
         shellQuoted(bundle) + " " + shellQuoted(first) + "\n";
}

std::string loopbackNameMounts(const std::string& name) {
  const std::string hosts = "/etc/hosts";
  const std::string copy = testCertificates().directory + "/hosts-" + name;
  // The stream is a temporary, so the copy is flushed and closed when this statement ends.
  std::ofstream(copy) << readFile(hosts) << "\n127.0.0.1 " << name << "\n";
  return "mount --bind " + shellQuoted(copy) + " " + shellQuoted(hosts) + "\n";
}

}  // namespace testing_support
