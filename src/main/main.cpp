// The console driver: start-up, the run in its fixed order, and the failure report.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "main/driver.hpp"
#include "page/html/html_reader.hpp"
#include "page/http/http_client.hpp"
#include "page/net/tls.hpp"
#include "scrap/extract.hpp"
#include "scrap/forms.hpp"
#include "support/console.hpp"
#include "support/failure.hpp"
#include "support/keyed_hash.hpp"
#include "support/trace.hpp"

namespace driver {

namespace {

// A standard descriptor closed at start would be handed to the first file or socket opened,
// and the prompt and trace would then go to the server: a closed one gets /dev/null instead.
// Lines meant for a closed standard output are still lost, and the run says so at its end.
void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lower ones are open, so the lowest free descriptor is this one.
      (void)::open("/dev/null", O_RDWR);
      if (fd == STDOUT_FILENO) {
        support::standardOutput().noteClosed();
      }
    }
  }
}
// tests/helpers/expected_run.cpp copies this run order: change the two together.
int run() {
  support::Frame frame{"main"};
  std::optional<page::HttpClient> client;
  bool url_read = false;
  try {
    client.emplace();
    // The hash key comes from the kernel, which the walls may refuse to ask later.
    support::seedKeyedHash();
    // The TLS library is loaded and its context holds the CA certificates: from here on
    // nothing is written but the standard output and error, and nothing is run.
    enterSandbox();
    support::print("URL:");
    const std::string url = support::readLine();
    url_read = true;
    support::print({"given url is: ", url});
    const page::HttpBody html = client->fetch(url);
    const page::Tree tree = page::readHtml(html.view());
    scrap::Entry entry;
    scrap::appendBuiltInRules(entry);
    support::print(scrap::entryForm(entry));
    const scrap::Entry result = scrap::getEntryFromHtml(entry, *tree.root());
    support::print(scrap::entryForm(result));
    client->close();
  } catch (support::Failure& failure) {
    // When the URL could not be read no connection exists yet: the client is only released.
    if (client && url_read) {
      try {
        client->close();
      } catch (support::Failure&) {
        // The report names the failure that ended the run, not one met while closing.
      }
    }
    writeReport(failure);
    return 1;
  }
  // Output that could not be written is a failed run, though everything else went through; a
  // reader that went away early is not (it has all it asked for).
  if (const int error_number = support::standardOutput().error(); error_number != 0) {
    writeReport(support::Failure(
        support::FailureKind::InputOutput,
        std::string("Could not write to standard output: ") + std::strerror(error_number)));
    return 1;
  }
  return 0;
}

// The pass writes markup forms of the reader's trees at one level of the shadow stack per
// element, from two levels deep (run, getEntryFromHtml); the reader spends more per element,
// so it stops on a deep page long before a tree could take the writer to the nesting limit.
static_assert(2 + support::kMaxDepth / page::kLevelsPerOpenElement < support::kMaxDepth,
              "the markup writer never meets the nesting limit on a tree the reader built");

}  // namespace

}  // namespace driver

int main() {
  driver::openStandardDescriptors();
  driver::installOutOfMemoryStop();
  driver::installSignalHandlers();
  page::tls::loadLibrary();
  return driver::run();
}
