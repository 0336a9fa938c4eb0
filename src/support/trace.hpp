#pragma once
// A shadow call stack: each traced routine opens with one `support::Frame`, which records
// (file, line, routine) in a fixed array. Failures copy it, the signal handler prints it, and
// its depth enforces the nesting limit. Entering and leaving costs a few stores.

#include <cstddef>
#include <string>

namespace support {

struct FrameRecord {
  const char* file;
  const char* name;
  int line;
};

inline constexpr int kMaxDepth = 2000;

namespace detail {
extern FrameRecord g_frames[kMaxDepth];
// Written only by the main thread; the signal handler reads it, so stores are ordered with
// signal fences rather than atomics.
extern volatile int g_depth;
[[noreturn]] void depthLimitReached();
}  // namespace detail

// Pushes one routine on the shadow stack for the lifetime of the object. Entering at level
// kMaxDepth ends the process with the nesting-limit stop (or throws StopForTesting when the
// build turns stops into exceptions).
class Frame {
 public:
  explicit Frame(const char* name, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE()) noexcept(false) {
    int depth = detail::g_depth;
    if (depth + 1 >= kMaxDepth) [[unlikely]] {
      detail::depthLimitReached();
    }
    detail::g_frames[depth] = FrameRecord{file, name, line};
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    detail::g_depth = depth + 1;
  }
  ~Frame() {
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
    detail::g_depth = detail::g_depth - 1;
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

// Number of routines active now.
inline int depth() noexcept {
  return detail::g_depth;
}

// Appends one trace line: path, "(line)" when line > 0, padding to 25 columns (at least one
// space), routine name, LF.
void appendTraceLine(std::string& out, const FrameRecord& frame);

// Appends the lines of all active routines, outermost first.
void appendActiveTrace(std::string& out);

// Async-signal-safe formatting of a live trace into fixed storage: the heading
// "Traceback (most recent call last)" and the active routines (with the 128-routine elision),
// or "No stack traceback available". Returns the number of bytes written (never more than
// `capacity`).
std::size_t formatLiveTrace(char* buffer, std::size_t capacity) noexcept;

// Thrown instead of the nesting-limit and out-of-memory stops in builds made with
// SCRAP_STOPS_THROW, so a fuzz target can carry on.
struct StopForTesting {
  const char* what;
};

}  // namespace support
