// Plain TCP on loopback: resolving and connecting, reads that meet a close or a reset, and
// the write loop's rules.

#include "page/net/tcp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "helpers/failure_text.hpp"
#include "helpers/scripted_server.hpp"
#include "support/failure.hpp"

namespace {

using testing_support::failureOf;
using testing_support::Listener;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

void resetAndClose(int fd) {
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  ::close(fd);
}

TEST(Tcp, ConnectsOverBothFamiliesAndByName) {
  for (const auto& [host, ipv6] :
       {std::pair{"127.0.0.1", false}, std::pair{"::1", true}, std::pair{"localhost", false}}) {
    Listener listener(ipv6);
    page::TcpTransport transport(page::connectTcp(host, listener.port()));
    Fd peer{listener.accept()};
    transport.writeAll("ping");
    char buffer[8] = {};
    ASSERT_EQ(4, ::recv(peer.fd, buffer, sizeof buffer, 0)) << host;
    EXPECT_EQ("ping", std::string(buffer, 4));
    ASSERT_EQ(4, ::send(peer.fd, "pong", 4, 0));
    EXPECT_EQ(4u, transport.readSome(buffer, sizeof buffer));
    EXPECT_EQ("pong", std::string(buffer, 4));
  }
}

TEST(Tcp, ConnectAndResolverFailures) {
  const testing_support::RefusingPort refusing;
  const auto port = static_cast<std::uint16_t>(refusing.port());
  EXPECT_EQ("System: Connection refused", failureOf([&] { page::connectTcp("127.0.0.1", port); }));
  // An empty host never reaches a name server; the resolver refuses it itself.
  const std::string resolver = failureOf([&] { page::connectTcp("", port); });
  EXPECT_TRUE(resolver.starts_with("System: Additional info: ")) << resolver;
}

// Either ends the reads; only the close vouches that nothing was cut.
TEST(Tcp, CloseAndResetBothEndTheReads) {
  for (bool reset : {false, true}) {
    Listener listener;
    page::TcpTransport transport(page::connectTcp("127.0.0.1", listener.port()));
    const int peer = listener.accept();
    ::send(peer, "last", 4, 0);
    if (reset) {
      // Wait for the request so the reset comes after it, as a server's would.
      transport.writeAll("x");
      char byte;
      ASSERT_EQ(1, ::recv(peer, &byte, 1, 0));
      resetAndClose(peer);
    } else {
      ::close(peer);
    }
    char buffer[16];
    std::string got;
    while (std::size_t n = transport.readSome(buffer, sizeof buffer)) {
      got.append(buffer, n);
    }
    EXPECT_TRUE(got == "last" || (reset && got.empty())) << got;
    EXPECT_EQ(reset ? "System: Connection reset by peer" : testing_support::kNoFailure,
              failureOf([&] { transport.confirmClosing(); }));
    // Writing to the gone peer stops quietly; the read that follows meets the end.
    transport.writeAll(std::string(1 << 20, 'w'));
    EXPECT_EQ(0u, transport.readSome(buffer, sizeof buffer));
  }
}

TEST(Tcp, WritesGiveUpAfterTheRetryLimit) {
  Listener listener;
  page::Socket socket = page::connectTcp("127.0.0.1", listener.port());
  Fd peer{listener.accept()};
  // A peer that never reads fills the buffers; a non-blocking socket then refuses each write.
  ::fcntl(socket.fd(), F_SETFL, ::fcntl(socket.fd(), F_GETFL) | O_NONBLOCK);
  page::TcpTransport transport(std::move(socket));
  EXPECT_EQ("System: Resource temporarily unavailable\nAdditional info: Could not send all data.",
            failureOf([&] { transport.writeAll(std::string(64 << 20, 'w')); }));
}

TEST(Tcp, ClosedTransport) {
  Listener listener;
  page::TcpTransport transport(page::connectTcp("127.0.0.1", listener.port()));
  EXPECT_TRUE(transport.isOpen());
  transport.close();
  transport.close();
  EXPECT_FALSE(transport.isOpen());
  char buffer[4];
  EXPECT_EQ(0u, transport.readSome(buffer, sizeof buffer));
}

// Whether thread `tid` of this process is blocked in the connect system call now.
bool inConnect(pid_t tid) {
  std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(state >> number)) {
    return false;
  }
#ifdef SYS_socketcall
  // The C library of 32-bit x86 connects through socketcall, whose first argument is the call
  // (SYS_CONNECT, 3).
  if (number == SYS_socketcall) {
    std::string call;
    return state >> call && call == "0x3";
  }
#endif
  return number == SYS_connect;
}

// Whether the accept queue of `listener` comes to hold `count` connections in time. A
// connection whose last handshake step the kernel has not yet taken is not in it yet, and
// until it is, the queue takes one more.
bool acceptQueueHolds(int listener, unsigned count) {
  for (int waited_ms = 0; waited_ms < testing_support::kPatienceMs; ++waited_ms) {
    tcp_info info{};
    socklen_t size = sizeof info;
    // For a listening socket the kernel reports the accept queue's length here.
    if (::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        info.tcpi_unacked >= count) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::atomic<int> g_interruptions{0};

// A connect that a signal cuts short goes on in the background; it ends as the connection
// itself does, made or refused.
TEST(Tcp, InterruptedConnectEndsWithItsRealOutcome) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) { ++g_interruptions; };  // no SA_RESTART: connect returns
  sigemptyset(&interrupt.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(0, ::sigaction(SIGUSR1, &interrupt, &previous));
  for (bool peer_accepts : {true, false}) {
    g_interruptions = 0;
    Listener listener;
    // A full accept queue drops the next SYN, so the connect waits for its retransmission.
    ASSERT_EQ(0, ::listen(listener.fd(), 0));
    Fd queued{testing_support::connectLoopback(listener.port())};
    ASSERT_TRUE(acceptQueueHolds(listener.fd(), 1));
    const auto main_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    const pthread_t main_thread = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
      while (!done && !inConnect(main_tid)) {
        std::this_thread::yield();
      }
      if (done) {
        return;
      }
      ::pthread_kill(main_thread, SIGUSR1);
      // Room for the retransmitted SYN, or a refusal of it.
      if (peer_accepts) {
        Fd first{listener.accept()};
      } else {
        listener.close();
      }
    });
    const std::string outcome = failureOf([&] {
      page::TcpTransport transport(page::connectTcp("127.0.0.1", listener.port()));
      done = true;
      interrupter.join();
      Fd peer{listener.accept(testing_support::kPatienceMs)};
      transport.writeAll("ping");
      char buffer[4];
      EXPECT_EQ(4, ::recv(peer.fd, buffer, sizeof buffer, MSG_WAITALL));
    });
    done = true;
    if (interrupter.joinable()) {
      interrupter.join();
    }
    EXPECT_EQ(1, g_interruptions.load()) << peer_accepts;
    EXPECT_EQ(peer_accepts ? "no failure" : "System: Connection refused", outcome);
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
