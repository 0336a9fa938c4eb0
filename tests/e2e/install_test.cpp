// The shipped artefacts: the installed layout, the manual page, and the hardening of the binary.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ProcessOptions;
using testing_support::ProcessResult;
using testing_support::readFile;
using testing_support::runProcess;

// The build directory: the tool is written to its top.
const fs::path kBuildDir = fs::path(SCRAP_BINARY).parent_path();
const fs::path kManual = fs::path(SCRAP_SOURCE_DIR) / "doc" / "scrap.1";

// The absolute path of a program found on PATH, or empty when there is none.
std::string findProgram(const std::string& name) {
  const char* path = ::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

ProcessResult runProgram(const std::string& name, std::vector<std::string> args,
                         std::vector<std::string> env = {}) {
  ProcessOptions options;
  options.argv = {findProgram(name)};
  if (options.argv[0].empty()) {
    ADD_FAILURE() << name << " is not installed";
    return {};
  }
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = std::move(env);
  return runProcess(options);
}

TEST(Install, PutsTheToolAndItsManualUnderThePrefix) {
  struct {
    std::string prefix;   // relative to the temporary directory
    std::string destdir;  // empty: not set
  } cases[] = {
      {"usr/local", ""},
      {"usr", "stage"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir made;
    const fs::path temp = made.path();
    const fs::path prefix = temp / c.prefix;
    std::vector<std::string> env;
    fs::path root = prefix;
    if (!c.destdir.empty()) {
      env.push_back("DESTDIR=" + (temp / c.destdir).string());
      root = temp / c.destdir / prefix.relative_path();
    }
    auto install = runProgram("cmake", {"--install", kBuildDir, "--prefix", prefix}, env);
    ASSERT_EQ(0, install.exit_code) << install.out << install.err;
    if (!c.destdir.empty()) {
      EXPECT_FALSE(fs::exists(prefix)) << "DESTDIR was not honoured";
    }

    EXPECT_EQ(readFile(kManual), readFile(root / "share/man/man1/scrap.1")) << root;
    const fs::path tool = root / "bin/scrap";
    ASSERT_EQ(0, ::access(tool.c_str(), X_OK)) << tool;
    ProcessOptions run;
    run.argv = {tool};
    auto result = runProcess(run);
    EXPECT_EQ("URL:\n", result.out);
    EXPECT_TRUE(result.err.ends_with("Error: unhandled exception: EOF reached [EndOfInput]\n"))
        << result.err;
    EXPECT_EQ(1, result.exit_code);
  }
}

TEST(Manual, RendersWithoutWarnings) {
  auto result = runProgram("groff", {"-ww", "-z", "-man", kManual});
  EXPECT_EQ(0, result.exit_code);
  EXPECT_EQ("", result.err);
}

// Each word of hardening-applied.txt names a protection the build asked for; the binary must
// show it, or a flag was lost on the way (overridden, misplaced, or dropped by the linker).
TEST(Hardening, BinaryShowsWhatTheBuildAskedFor) {
  const fs::path promises = kBuildDir / "hardening-applied.txt";
  ASSERT_TRUE(fs::exists(promises)) << promises;
  std::istringstream promised(readFile(promises));
  auto elf = runProgram("readelf", {"-W", "--file-header", "--program-headers", "--dynamic",
                                    "--dyn-syms", SCRAP_BINARY});
  ASSERT_EQ(0, elf.exit_code) << elf.err;
  const auto shows = [&](std::string_view needle) {
    return elf.out.find(needle) != std::string::npos;
  };
  for (std::string word; std::getline(promised, word);) {
    if (word.empty()) {
      continue;
    }
    if (word == "pie") {
      // A position-independent executable is a dynamic object that still names an interpreter.
      EXPECT_TRUE(shows("Type:                              DYN") && shows("INTERP")) << elf.out;
    } else if (word == "relro") {
      EXPECT_TRUE(shows("GNU_RELRO")) << elf.out;
    } else if (word == "bindnow") {
      EXPECT_TRUE(shows("BIND_NOW") || shows("Flags: NOW")) << elf.out;
    } else if (word == "stack-protector") {
      EXPECT_TRUE(shows("__stack_chk_fail")) << elf.out;
    } else {
      ADD_FAILURE() << "unknown protection " << word;
    }
  }
}

}  // namespace
