#pragma once
// The real binary over https: it trusts CAs from fixed places only, so a run that must trust
// the test CA gets a private mount namespace in which those places are covered.

#include <string>
#include <vector>

#include "helpers/process.hpp"

namespace testing_support {

// `text` quoted for the shell.
std::string shellQuoted(const std::string& text);

// Why private mount namespaces cannot be used here (they need root and util-linux's
// unshare); empty when they can.
std::string mountNamespaceProblem();

// Runs the tool with `input` after `mounts` (shell commands) in a private mount namespace,
// with `env` added to its environment.
ProcessResult runToolAfterMounts(const std::string& mounts, const std::string& input,
                                 std::vector<std::string> env = {});

// Shell commands putting `bundle` at the first place the tool searches for trusted CAs.
std::string trustOnlyMounts(const std::string& bundle);

// Shell commands covering the hosts file with a copy that also gives `name` the address
// 127.0.0.1, for names the system itself does not know (such as one ending in a dot).
std::string loopbackNameMounts(const std::string& name);

}  // namespace testing_support

// Skips the current test when the tool's CA places cannot be covered.
#define SKIP_WITHOUT_NAMESPACES()                                                                 \
  do {                                                                                            \
    if (const std::string problem = testing_support::mountNamespaceProblem(); !problem.empty()) { \
      GTEST_SKIP() << "the binary's CA places cannot be covered: " << problem;                    \
    }                                                                                             \
  } while (false)
