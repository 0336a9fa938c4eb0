// The replay floor: writes the lines of a saved output file to standard output with one
// write(2) per line, and nothing else. The file is read whole before the first write, so
// only the writes remain to be timed.
//
// With --prints, lines are grouped the way the tool prints them instead: one print writes a
// whole trace line, and the markup form inside it spans several lines, so a new write starts
// only at a line that opens with one of the tool's line heads.
//
// With --walls, the tool's sandbox (its Landlock ruleset and system-call filter) goes up once
// the file is read, as the tool's does before its prompt, so that what the walls cost every
// write shows as the difference to the floor without them.
//
//   replay_lines [--prints] [--walls] SAVED_OUTPUT > /dev/null

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "main/driver.hpp"

namespace {

bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

constexpr std::string_view kLineHeads[] = {"URL:",
                                           "given url is: ",
                                           "(desc: @[",
                                           "descriptor ",
                                           "found key [",
                                           "value: ",
                                           " and string(innerText): ",
                                           " string(innerText): ",
                                           "PATTERN MATCH"};

bool opensPrint(std::string_view line) {
  for (std::string_view head : kLineHeads) {
    if (line.starts_with(head)) {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool prints = false;
  bool walls = false;
  int first = 1;
  for (; first < argc - 1; ++first) {
    const std::string_view flag = argv[first];
    if (flag == "--prints") {
      prints = true;
    } else if (flag == "--walls") {
      walls = true;
    } else {
      break;
    }
  }
  if (first != argc - 1) {
    std::fprintf(stderr, "usage: %s [--prints] [--walls] SAVED_OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[argc - 1]);
    return 2;
  }
  std::string saved(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(saved.data(), static_cast<std::streamsize>(saved.size()));
  if (walls) {
    driver::enterSandbox();
  }
  std::string_view rest = saved;
  while (!rest.empty()) {
    std::size_t length = 0;
    do {
      const std::size_t end = rest.find('\n', length);
      length = end == std::string_view::npos ? rest.size() : end + 1;
    } while (prints && length < rest.size() && !opensPrint(rest.substr(length)));
    if (!writeAll(rest.substr(0, length))) {
      std::fprintf(stderr, "write failed: %s\n", std::strerror(errno));
      return 1;
    }
    rest.remove_prefix(length);
  }
  return 0;
}
