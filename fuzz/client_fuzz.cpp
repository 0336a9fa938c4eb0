// The whole fetch: the HTTP client with its redirects, connection reuse, body rules, trailers
// and interim responses, over connections whose server side is scripted by the input.
//
// Input: the URL line, then what the server sends on each connection the client opens, in
// order, separated by "|||". Each connection is a socket pair whose server end holds its
// script and is shut for writing, so the client meets the end of what arrived instead of
// waiting. Connections beyond the scripts are refused. The fetch must return a body made of
// bytes that arrived or raise one of the client's failures, and every request sent must be a
// well-formed GET.
//
// The client is given an opener of its own that hands out these socket pairs instead of
// resolving and connecting.

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_target.hpp"
#include "page/http/faults.hpp"
#include "page/http/http_client.hpp"
#include "page/net/socket.hpp"
#include "page/net/tcp.hpp"
#include "page/net/tls.hpp"
#include "support/failure.hpp"
#include "support/trace.hpp"

namespace {

constexpr std::string_view kSeparator = "|||";
constexpr std::size_t kMaxConnections = 8;

struct Script {
  std::vector<std::string_view> connections;
  std::size_t next = 0;
  std::size_t served = 0;        // bytes handed to the client, all connections together
  std::vector<int> server_ends;  // read after the fetch for the requests sent
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether a failure is one the client may raise: each message of its own is one of the
// listed faults of its kind, in that fault's shape; system and TLS failures carry the
// system's or the library's text, status failures the status text.
bool isClientFailure(const support::Failure& failure) {
  using support::FailureKind;
  const std::string_view message = failure.message();
  switch (failure.kind()) {
  case FailureKind::HttpStatus: return message.size() >= 3;
  case FailureKind::System:
  case FailureKind::Tls: return !message.empty();
  default: break;
  }
  for (const page::FaultEntry& fault : page::kFaults) {
    if (fault.kind != failure.kind() || !startsWith(message, fault.text)) {
      continue;
    }
    const std::string_view rest = message.substr(fault.text.size());
    switch (fault.shape) {
    case page::FaultShape::Whole:
      if (rest.empty()) {
        return true;
      }
      break;
    case page::FaultShape::Detail: return true;
    case page::FaultShape::Quoted:
      // ", `", the detail (perhaps empty) and a closing "`" of its own.
      if (rest.size() >= 4 && startsWith(rest, ", `") && rest.ends_with('`')) {
        return true;
      }
      break;
    }
  }
  return false;
}

// Every request is "GET target HTTP/1.1" and the three fixed header lines, then a blank line;
// the target holds no space and no control byte. A TLS connection carries the handshake
// instead (a record starts with byte 0x16).
void checkRequests(std::string_view sent) {
  if (!sent.empty() && sent[0] == '\x16') {
    return;
  }
  while (!sent.empty()) {
    const std::size_t end = sent.find("\r\n\r\n");
    fuzzCheck(end != std::string_view::npos, "each request ends with a blank line");
    const std::string_view request = sent.substr(0, end + 2);
    fuzzCheck(startsWith(request, "GET "), "each request is a GET");
    const std::size_t line_end = request.find(" HTTP/1.1\r\nHost: ");
    fuzzCheck(line_end != std::string_view::npos, "request line");
    for (const char c : request.substr(4, line_end - 4)) {
      fuzzCheck(static_cast<unsigned char>(c) > 0x20 && c != 0x7f, "no raw space or control byte");
    }
    fuzzCheck(request.find("\r\nConnection: Keep-Alive\r\nuser-agent: ") != std::string_view::npos,
              "fixed headers");
    sent.remove_prefix(end + 4);
  }
}

std::string drain(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Each connection the client opens: the next script on a socket pair, refused past the last.
page::Socket openScripted(Script& script) {
  if (script.next == script.connections.size()) {
    page::raiseSocketError(ECONNREFUSED);
  }
  const std::string_view bytes = script.connections[script.next++];
  int ends[2];
  fuzzCheck(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socket pair");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(ends[1], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    fuzzCheck(n > 0, "the script fits the socket buffer");
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(ends[1], SHUT_WR);
  script.served += bytes.size();
  script.server_ends.push_back(ends[1]);
  return page::Socket(ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  page::tls::loadLibrary();
  try {
    page::HttpClient client;  // makes the process-wide TLS context once
  } catch (const support::Failure& failure) {
    std::fprintf(stderr, "no TLS context (install ca-certificates): %s\n", failure.what());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) {
    return 0;
  }
  const std::string_view url = input.substr(0, line_end);
  input.remove_prefix(line_end + 1);
  Script script;
  while (script.connections.size() < kMaxConnections) {
    const std::size_t at = input.find(kSeparator);
    script.connections.push_back(input.substr(0, at));
    if (at == std::string_view::npos) {
      break;
    }
    input.remove_prefix(at + kSeparator.size());
  }
  {
    page::HttpClient client(
        [&script](const std::string&, std::uint16_t) { return openScripted(script); });
    try {
      const page::HttpBody body = client.fetch(url);
      fuzzCheck(body.size() <= script.served, "the body is made of bytes that arrived");
    } catch (const support::Failure& failure) {
      if (!isClientFailure(failure)) {
        std::fprintf(stderr, "%s: %s\n", support::kindName(failure.kind()).data(), failure.what());
        fuzzCheck(false, "a failure of the client's own");
      }
    } catch (const support::StopForTesting&) {
      // Out of memory: ends the real program by design.
    }
    client.close();
  }
  fuzzCheck(support::depth() == 0, "every frame popped");
  for (int fd : script.server_ends) {
    checkRequests(drain(fd));
    ::close(fd);
  }
  return 0;
}
