#include "helpers/temp_dir.hpp"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Whether process `pid` still runs (a process of another user counts).
bool running(const std::string& pid) {
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) {
    return true;  // not one of ours: left alone
  }
  return ::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno == EPERM;
}

// The folder of this process, made on first use, after the folders of test processes that
// are gone (killed before they could remove theirs) have been removed.
const fs::path& ownFolder() {
  static const fs::path own = [] {
    const fs::path all = fs::temp_directory_path() / "scrap-tests";
    std::error_code ignored;
    fs::create_directories(all, ignored);
    for (const fs::directory_entry& entry : fs::directory_iterator(all, ignored)) {
      if (!running(entry.path().filename().string())) {
        fs::remove_all(entry.path(), ignored);
      }
    }
    const fs::path mine = all / std::to_string(::getpid());
    // Only the process that made it removes it: a forked child that exits normally must not.
    static const pid_t owner = ::getpid();
    std::atexit([] {
      if (::getpid() == owner) {
        std::error_code ignored_too;
        fs::remove(fs::temp_directory_path() / "scrap-tests" / std::to_string(owner), ignored_too);
      }
    });
    return mine;
  }();
  return own;
}

}  // namespace

TempDir::TempDir() {
  const fs::path& folder = ownFolder();
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string pattern = (folder / "XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed in " + folder.string());
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const fs::path full = fs::path(path_) / name;
  fs::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return full.string();
}

}  // namespace testing_support
