// Runs a fuzz target over saved inputs (seed corpora, crash reproducers), each in a child
// process, so a fixed crash stays fixed. Built with the normal compiler and run by ctest.
// In this build the nesting-limit and out-of-memory stops end the child by design: an exit
// with status 1 and one of those messages counts as a pass; anything else fails.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace {

void collect(const std::string& path, std::vector<std::string>& files) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return;  // an absent directory holds no inputs
  }
  if (S_ISREG(info.st_mode)) {
    files.push_back(path);
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    return;
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    return;
  }
  std::vector<std::string> names;
  while (dirent* item = ::readdir(dir)) {
    if (item->d_name[0] != '.') {
      names.emplace_back(item->d_name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    collect(path + "/" + name, files);
  }
}

bool runOne(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int err[2];
  if (::pipe(err) != 0) {
    return false;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err[0]);
    ::dup2(err[1], 2);
    int argc = 0;
    char** argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ::_exit(0);
  }
  ::close(err[1]);
  std::string messages;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) {
    messages.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return true;
  }
  bool designed_stop = WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
                       (messages.find("Error: call depth limit reached") != std::string::npos ||
                        messages == "out of memory\n");
  if (designed_stop) {
    return true;
  }
  std::fprintf(stderr, "FAILED: %s\n%s", file.c_str(), messages.c_str());
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "ended by signal %d\n", WTERMSIG(status));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    collect(argv[i], files);
  }
  int failed = 0;
  for (const std::string& file : files) {
    failed += runOne(file) ? 0 : 1;
  }
  std::printf("%zu inputs, %d failed\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
