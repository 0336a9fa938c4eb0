#include "page/http/http_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "page/http/faults.hpp"

namespace page {

namespace {

// Direct reads into the body ask for room in steps of this size.
constexpr std::size_t kDirectStep = 512 * 1024;
// An announced size is trusted for one allocation only while it stays within this multiple
// of what has arrived (plus a fixed allowance), so a lying server cannot make us allocate.
constexpr std::uint64_t kTrustFactor = 16;
constexpr std::uint64_t kTrustAllowance = 16 * 1024 * 1024;

// Makes room for `needed` bytes: a believable announced total at once, else geometrically.
void reserveFor(HttpBody& body, std::size_t needed, std::uint64_t total_hint) {
  if (needed <= body.capacity()) {
    return;
  }
  // Doubling keeps the reserve within twice what has arrived: a steeper factor costs address
  // space out of proportion, and the block grows by remapping its pages, not by copying them.
  std::size_t capacity = std::max(needed, body.capacity() * 2);
  if (total_hint >= needed && total_hint <= kTrustFactor * body.size() + kTrustAllowance &&
      total_hint <= std::numeric_limits<std::size_t>::max() / 2) {
    capacity = static_cast<std::size_t>(total_hint);
  } else if (total_hint >= needed && total_hint < capacity) {
    capacity = static_cast<std::size_t>(total_hint);
  }
  body.reserve(capacity);
}

}  // namespace

HttpStream::HttpStream(Transport& transport) : transport_(transport) {}

bool HttpStream::fill(bool answer_start) {
  if (buffer_.empty()) {
    buffer_.resize(kBlock);
  }
  begin_ = 0;
  end_ = answer_start ? transport_.readAnswerStart(buffer_.data(), buffer_.size())
                      : transport_.readSome(buffer_.data(), buffer_.size());
  return end_ > 0;
}

void HttpStream::takePendingLf() {
  // A CR ends a line only together with its LF: a CR alone is how a reflected value would
  // start a header or a body of its own.
  if (buffer_[begin_] != '\n') {
    raise(Fault::BareCr);
  }
  lf_may_follow_ = false;
  ++begin_;
  ++line_bytes_;
}

bool HttpStream::ready(bool answer_start) {
  while (begin_ == end_ || lf_may_follow_) {
    if (begin_ == end_ && !fill(answer_start)) {
      return false;
    }
    if (lf_may_follow_) {
      takePendingLf();
    }
  }
  return true;
}

bool HttpStream::holdsUnread() {
  for (;;) {
    if (lf_may_follow_ && begin_ != end_) {
      takePendingLf();
    }
    if (begin_ != end_) {
      return true;
    }
    if (!transport_.inputWaiting()) {
      return false;
    }
    if (!lf_may_follow_) {
      return true;
    }
    // What waits may be the LF, come apart from its CR: taking it keeps the connection.
    begin_ = 0;
    end_ = transport_.readSomeNow(buffer_.data(), buffer_.size());
    if (end_ == 0) {
      // Something came that cannot be read without waiting: the end, or part of a record.
      return true;
    }
  }
}

LineEnd HttpStream::readLine(std::string& line) {
  line.clear();
  if (!ready()) {
    return LineEnd::Closed;
  }
  for (;;) {
    const std::size_t room = kMaxLine - line.size();
    const char* start = buffer_.data() + begin_;
    // One byte beyond the room tells a line of kMaxLine bytes from a longer one.
    const std::size_t span = std::min(end_ - begin_, room + 1);
    const char* stop = start;
    const char* limit = start + span;
    while (stop != limit && *stop != '\n' && *stop != '\r') {
      ++stop;
    }
    const auto taken = static_cast<std::size_t>(stop - start);
    if (taken > room) {
      line.append(start, room);
      return LineEnd::TooLong;
    }
    line.append(start, taken);
    begin_ += taken;
    line_bytes_ += taken;
    if (stop != limit) {
      ++begin_;
      ++line_bytes_;
      // Waiting here for the byte after the CR could wait for ever on a server that has sent
      // its whole head: whoever reads next takes the LF instead, from the buffer or from the
      // next read alike, so that the outcome does not depend on how the bytes were split.
      lf_may_follow_ = *stop == '\r';
      return LineEnd::Found;
    }
    if (!fill()) {
      // A line cut short by the closing is never parsed: the closing is what happened.
      return LineEnd::Closed;
    }
  }
}

bool HttpStream::readHeadLine(std::string& line, std::uint64_t start) {
  const LineEnd end = readLine(line);
  if (end == LineEnd::Closed) {
    return false;
  }
  if (end == LineEnd::TooLong) {
    raise(Fault::InvalidHeaders);
  }
  if (lineBytes() - start > kMaxHead) {
    raise(Fault::TooManyHeaders);
  }
  return true;
}

std::uint64_t HttpStream::readInto(HttpBody& body, std::uint64_t count, std::uint64_t total_hint) {
  std::uint64_t got = 0;
  while (got < count) {
    if (lf_may_follow_ && !ready()) {
      break;
    }
    const std::uint64_t want = count - got;
    if (begin_ != end_) {
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(want, end_ - begin_));
      reserveFor(body, body.size() + take, total_hint);
      body.append(buffer_.data() + begin_, take);
      begin_ += take;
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
    // Larger runs are read straight into the body.
    if (body.roomSize() == 0) {
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(want, kDirectStep));
      reserveFor(body, body.size() + step, total_hint);
    }
    const std::size_t space =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, body.roomSize()));
    const std::size_t n = transport_.readSome(body.room(), space);
    if (n == 0) {
      break;
    }
    body.commit(n);
    got += n;
  }
  return got;
}

void HttpStream::readToClose(HttpBody& body) {
  if (lf_may_follow_ && !ready()) {
    transport_.confirmClosing();
    return;
  }
  if (begin_ != end_) {
    body.append(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_ = 0;
  }
  for (;;) {
    if (body.roomSize() < kBlock) {
      reserveFor(body, body.size() + kDirectStep, 0);
    }
    const std::size_t n = transport_.readSome(body.room(), body.roomSize());
    if (n == 0) {
      break;
    }
    body.commit(n);
  }
  transport_.confirmClosing();
}

}  // namespace page
