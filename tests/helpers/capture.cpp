/*
 * Points descriptor 1 at a temporary file while the body runs, then restores it and reads the file
 * back.
 */
#include "helpers/capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace testing_support {

std::string captureStdout(const std::function<void()>& body) {
  // Text buffered before the switch would otherwise land in the sink.
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) {
    throw std::runtime_error("tmpfile failed");
  }
  int saved = ::dup(1);
  ::dup2(::fileno(sink), 1);
  try {
    body();
  } catch (...) {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(sink);
    throw;
  }
  // Flushed while descriptor 1 is still the sink, or the body's last buffered text would miss it.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::string out;
  std::rewind(sink);
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
    out.append(buffer, n);
  }
  std::fclose(sink);
  return out;
}

}  // namespace testing_support
