/*
 * Holds the storage of the shadow stack and turns its records into text. The line layout exists
 * once, in formatLine, and is written through two sinks: StringSink grows a string for failures,
 * while FixedSink fills a given buffer without allocating. The stop at the depth limit reuses the
 * live trace and puts its error line behind it.
 */
#include "support/trace.hpp"

#include <unistd.h>

#include <cstring>

namespace support {

namespace detail {
FrameRecord g_frames[kMaxDepth];
volatile int g_depth = 0;
}  // namespace detail

namespace {

constexpr std::size_t kTraceColumn = 25;
// The shown counts must add up to one less than the threshold, as the omitted count is worked out
// from it: at depth 200, 31 + 96 lines are shown and 200 - 127 = 73 are omitted.
constexpr int kElisionThreshold = 128;
constexpr int kOutermostShown = 31;
constexpr int kInnermostShown = 96;

// A bounded writer over fixed storage; used by the signal handler, so no allocation.
struct FixedSink {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;

  void put(const char* text, std::size_t length) noexcept {
    // Text that does not fit is cut, so size stays within capacity and this subtraction cannot
    // wrap.
    std::size_t room = capacity - size;
    if (length > room) {
      length = room;
    }
    std::memcpy(data + size, text, length);
    size += length;
  }
  void put(const char* text) noexcept { put(text, std::strlen(text)); }
  void put(char c) noexcept { put(&c, 1); }
  void putNumber(long value) noexcept {
    char digits[24];
    int n = 0;
    // Negating as unsigned gives the right magnitude even for the smallest long, where signed
    // negation would overflow.
    unsigned long v =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    if (value < 0) {
      put('-');
    }
    while (n > 0) {
      put(digits[--n]);
    }
  }
};

template <typename Sink>
void formatLine(Sink& sink, const FrameRecord& frame) {
  std::size_t start = sink.size;
  sink.put(frame.file != nullptr ? frame.file : "?");
  if (frame.line > 0) {
    sink.put('(');
    sink.putNumber(frame.line);
    sink.put(')');
  }
  std::size_t used = sink.size - start;
  // A path that already fills the column still gets one space. "src/a.cpp(12)" takes 13 columns,
  // so 12 spaces follow. Counting in `used` rather than in the sink ends the loop even when a
  // FixedSink is full.
  do {
    sink.put(' ');
    ++used;
  } while (used < kTraceColumn);
  sink.put(frame.name != nullptr ? frame.name : "?");
  sink.put('\n');
}

struct StringSink {
  std::string& out;
  // Length of the whole string, earlier lines included; it must start at out.size() or formatLine
  // would misjudge the column of the first line.
  std::size_t size;
  void put(const char* text) {
    out.append(text);
    size = out.size();
  }
  void put(char c) {
    out.push_back(c);
    size = out.size();
  }
  void putNumber(long value) { put(std::to_string(value).c_str()); }
};

}  // namespace

void appendTraceLine(std::string& out, const FrameRecord& frame) {
  StringSink sink{out, out.size()};
  formatLine(sink, frame);
}

void appendActiveTrace(std::string& out) {
  int depth = detail::g_depth;
  for (int i = 0; i < depth; ++i) {
    appendTraceLine(out, detail::g_frames[i]);
  }
}

std::size_t formatLiveTrace(char* buffer, std::size_t capacity) noexcept {
  FixedSink sink{buffer, capacity};
  int depth = detail::g_depth;
  if (depth <= 0) {
    sink.put("No stack traceback available\n");
    return sink.size;
  }
  sink.put("Traceback (most recent call last)\n");
  if (depth <= kElisionThreshold) {
    for (int i = 0; i < depth; ++i) {
      formatLine(sink, detail::g_frames[i]);
    }
    return sink.size;
  }
  for (int i = 0; i < kOutermostShown; ++i) {
    formatLine(sink, detail::g_frames[i]);
  }
  sink.put('(');
  sink.putNumber(depth - (kElisionThreshold - 1));
  sink.put(" calls omitted) ...\n");
  for (int i = depth - kInnermostShown; i < depth; ++i) {
    formatLine(sink, detail::g_frames[i]);
  }
  return sink.size;
}

namespace detail {

[[noreturn]] void depthLimitReached() {
#ifdef SCRAP_STOPS_THROW
  throw StopForTesting{"nesting limit"};
#else
  // Static storage: the stack may be nearly exhausted and the heap is not ours to trust here.
  static char buffer[1 << 18];
  FixedSink sink{buffer, sizeof buffer};
  // formatLiveTrace wrote through a sink of its own, so its byte count is taken over here;
  // otherwise the message would overwrite the trace.
  sink.size = formatLiveTrace(buffer, sizeof buffer);
  sink.put(
      "Error: call depth limit reached in a debug build (2000 function calls). "
      "The page is nested too deeply to be read; this limit guards the program's stack.\n");
  ssize_t ignored = ::write(STDERR_FILENO, buffer, sink.size);
  (void)ignored;
  ::_exit(1);
#endif
}

}  // namespace detail

}  // namespace support
