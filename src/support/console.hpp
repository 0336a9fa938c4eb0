#pragma once
// The console: the one print operation for standard output and the one-line input.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

// Writes the texts back to back, then one LF, and flushes, all under the stream's lock.
// Bytes are written unchanged (NUL and high bytes included). Write errors are ignored.
void print(std::initializer_list<std::string_view> texts, std::FILE* out = stdout);

inline void print(std::string_view text, std::FILE* out = stdout) {
  print({text}, out);
}

// True once a write to standard output has failed (a reader that has gone included): a
// line built after that could not be read by anyone, so callers may skip building it.
bool outputFailed() noexcept;

#ifdef SCRAP_PRINT_TO_MEMORY
// Fuzz builds only: print appends to memory instead of writing. The lines printed since the
// last clear (or since the store last grew past 1 MiB and was emptied).
std::string_view printed();
void clearPrinted();
#endif

// Reads one line: up to the first LF, which is dropped together with one CR right before
// it. A line cut by the end of input is kept whole (a trailing CR included). Throws an Eof
// failure "EOF reached" when the input ends before any byte, and an InputOutput failure
// "errno: N `text`" on a read error. Interrupted reads are retried.
std::string readLine(std::FILE* in = stdin);

}  // namespace support
