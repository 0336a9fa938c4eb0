#include "page/http_stream.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace page {

namespace {

// Direct reads into the body zero at most this much ahead of the data.
constexpr std::size_t kDirectStep = 512 * 1024;
// An announced size is trusted for one allocation only while it stays within this multiple
// of what has arrived (plus a fixed allowance), so a lying server cannot make us allocate.
constexpr std::uint64_t kTrustFactor = 16;
constexpr std::uint64_t kTrustAllowance = 16 * 1024 * 1024;

// Large bodies fault in their memory far faster in huge pages; the advice is only a hint, so
// its failure is ignored.
void adviseHugePages(std::string& body) {
  constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
  if (body.capacity() < 4 * kHuge) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(body.data());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (start + body.capacity()) & ~(kHuge - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

// Makes room for `needed` bytes. Growth is geometric, except that a believable announced total is
// reserved at once: this keeps the final copy small, so memory stays near the body size.
void reserveFor(std::string& body, std::size_t needed, std::uint64_t total_hint) {
  if (needed <= body.capacity()) {
    return;
  }
  // Reserved memory is not touched until written, so a steep factor costs address space only
  // and saves most of the copying of bodies of unknown length.
  const std::size_t factor = body.capacity() >= kTrustAllowance ? 4 : 2;
  std::size_t capacity = std::max(needed, body.capacity() * factor);
  if (total_hint >= needed && total_hint <= kTrustFactor * body.size() + kTrustAllowance &&
      total_hint <= std::numeric_limits<std::size_t>::max() / 2) {
    capacity = static_cast<std::size_t>(total_hint);
  } else if (total_hint >= needed && total_hint < capacity) {
    capacity = static_cast<std::size_t>(total_hint);
  }
  body.reserve(capacity);
  adviseHugePages(body);
}

}  // namespace

HttpStream::HttpStream(Transport& transport) : transport_(transport) {}

bool HttpStream::fill() {
  if (buffer_.empty()) {
    buffer_.resize(kBlock);
  }
  begin_ = 0;
  end_ = transport_.readSome(buffer_.data(), buffer_.size());
  return end_ > 0;
}

bool HttpStream::readLine(std::string& line) {
  line.clear();
  if (begin_ == end_ && !fill()) {
    return false;
  }
  for (;;) {
    const std::size_t room = kMaxLine - line.size();
    const char* start = buffer_.data() + begin_;
    const std::size_t span = std::min(end_ - begin_, room);
    const char* stop = start;
    const char* limit = start + span;
    while (stop != limit && *stop != '\n' && *stop != '\r') {
      ++stop;
    }
    line.append(start, static_cast<std::size_t>(stop - start));
    begin_ += static_cast<std::size_t>(stop - start);
    if (stop != limit) {
      ++begin_;
      if (*stop == '\r') {
        if (begin_ == end_ && !fill()) {
          return true;
        }
        if (buffer_[begin_] == '\n') {
          ++begin_;
        }
      }
      return true;
    }
    if (line.size() == kMaxLine) {
      return true;
    }
    if (!fill()) {
      // A line cut short by the closing is never parsed: the closing is what happened.
      return false;
    }
  }
}

std::uint64_t HttpStream::readInto(std::string& body, std::uint64_t count,
                                   std::uint64_t total_hint) {
  std::uint64_t got = 0;
  std::size_t length = body.size();
  while (got < count) {
    const std::uint64_t want = count - got;
    if (begin_ != end_) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(want, end_ - begin_));
      reserveFor(body, length + take, total_hint);
      body.resize(length);
      body.append(buffer_.data() + begin_, take);
      begin_ += take;
      length += take;
      got += take;
      continue;
    }
    if (want < kBlock) {
      // Small remainders go through the buffer, which may pick up what follows as well.
      if (!fill()) {
        break;
      }
      continue;
    }
    if (body.size() == length) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(want, kDirectStep));
      reserveFor(body, length + step, total_hint);
      body.resize(length + step);
    }
    const std::size_t space =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, body.size() - length));
    const std::size_t n = transport_.readSome(body.data() + length, space);
    if (n == 0) {
      break;
    }
    length += n;
    got += n;
  }
  body.resize(length);
  return got;
}

void HttpStream::readToClose(std::string& body) {
  std::size_t length = body.size();
  if (begin_ != end_) {
    body.append(buffer_.data() + begin_, end_ - begin_);
    length = body.size();
    begin_ = end_ = 0;
  }
  for (;;) {
    if (body.size() == length) {
      reserveFor(body, length + kDirectStep, 0);
      body.resize(length + kDirectStep);
    }
    const std::size_t n = transport_.readSome(body.data() + length, body.size() - length);
    if (n == 0) {
      break;
    }
    length += n;
  }
  body.resize(length);
}

}  // namespace page
