// The replay floor: writes the lines of a saved output file to standard output with one
// write(2) per line, as the tool's flushing print does, and nothing else. The file is read
// whole before the first write, so only the writes remain to be timed.
//
//   replay_lines SAVED_OUTPUT > /dev/null

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SAVED_OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string_view rest = saved;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
    if (!writeAll(rest.substr(0, length))) {
      std::fprintf(stderr, "write failed: %s\n", std::strerror(errno));
      return 1;
    }
    rest.remove_prefix(length);
  }
  return 0;
}
