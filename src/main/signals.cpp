/*
 * Ends the process with a message on a fatal signal or a failed allocation. The signal path puts
 * the live trace and the signal's line in one fixed buffer, then leaves the ending to the default
 * action.
 */
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "main/driver.hpp"
#include "support/trace.hpp"

namespace driver {

namespace {

// Fixed storage: the handler may run while the heap or stdio is mid-update.
char g_report[1 << 16];
// A stack of its own, so a stack overflow can still be reported.
alignas(16) char g_signal_stack[1 << 16];

const char* signalLine(int signal_number) {
  switch (signal_number) {
  case SIGINT: return "SIGINT: Interrupted by Ctrl-C.\n";
  case SIGSEGV: return "SIGSEGV: Illegal storage access. (Attempt to read from nil?)\n";
  case SIGABRT: return "SIGABRT: Abnormal termination.\n";
  case SIGFPE: return "SIGFPE: Arithmetic error.\n";
  case SIGILL: return "SIGILL: Illegal operation.\n";
  default: return "Unknown signal.\n";
  }
}

// The signal is blocked while this runs, so the one raised at the end is delivered on return and
// the exit status names it.
void onSignal(int signal_number) {
  const char* line = signalLine(signal_number);
  std::size_t line_size = std::strlen(line);
  // The line's room is held back from the trace: a 31-byte line leaves it 65505 of 65536 bytes.
  std::size_t size = support::formatLiveTrace(g_report, sizeof g_report - line_size);
  std::memcpy(g_report + size, line, line_size);
  size += line_size;
  ssize_t ignored = ::write(STDERR_FILENO, g_report, size);
  (void)ignored;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Must not return: operator new would retry and call it again without end.
void onOutOfMemory() {
#ifdef SCRAP_STOPS_THROW
  throw support::StopForTesting{"out of memory"};
#else
  static const char kText[] = "out of memory\n";
  ssize_t ignored = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  ::_exit(1);
#endif
}

}  // namespace

void installSignalHandlers() {
  stack_t alternate{};
  alternate.ss_sp = g_signal_stack;
  alternate.ss_size = sizeof g_signal_stack;
  ::sigaltstack(&alternate, nullptr);

  struct sigaction action {};
  action.sa_handler = onSignal;
  // Without this flag the alternate stack would go unused.
  action.sa_flags = SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGSEGV, SIGABRT, SIGFPE, SIGILL}) {
    ::sigaction(signal_number, &action, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void installOutOfMemoryStop() {
  std::set_new_handler(onOutOfMemory);
}

}  // namespace driver
