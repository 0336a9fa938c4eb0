#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "main/driver.hpp"
#include "support/failure.hpp"

namespace driver {

void writeReport(const support::Failure& failure) {
  std::string report = failure.trace();
  report += "Error: unhandled exception: ";
  report += failure.message();
  report += " [";
  report += support::kindName(failure.kind());
  report += "]\n";
  // Text still buffered by stdio goes out first, since the writes below bypass it.
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < report.size()) {
    ssize_t n = ::write(STDERR_FILENO, report.data() + done, report.size() - done);
    // Interrupted before any byte went out: try again.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace driver
