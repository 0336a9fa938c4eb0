// Placeholder until the TLS layer lands: https is refused with a clear failure.
#include "page/tls.hpp"

#include <unistd.h>

#include "support/failure.hpp"

namespace page::tls {

void loadLibrary() {}

void makeDefaultContext() {}

std::unique_ptr<Transport> connect(int fd, std::string_view) {
  ::close(fd);
  throw support::Failure(support::FailureKind::Tls, "https is not supported yet");
}

}  // namespace page::tls
