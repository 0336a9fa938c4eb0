/*
 * Checks the trace text made from the routines now active, the copy of it a failure carries,
 * system error messages, and the stop at the nesting limit. A Frame puts its routine on a shared
 * stack while it is in scope, so the expected traces depend on which frames are alive at that
 * moment, and the empty-stack check needs none left over from earlier code.
 */
#include "support/trace.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

#include "helpers/failure_text.hpp"
#include "support/failure.hpp"

namespace support {
namespace {

TEST(TraceLine, PadsToTwentyFiveColumns) {
  struct {
    FrameRecord frame;
    std::string_view line;
  } cases[] = {
      {{"src/a.cpp", "run", 12}, "src/a.cpp(12)            run\n"},
      {{"src/a.cpp", "run", 0}, "src/a.cpp                run\n"},
      {{"src/page/http/http_client.cpp", "fetch", 7}, "src/page/http/http_client.cpp(7) fetch\n"},
      {{"0123456789012345678901234", "x", 0}, "0123456789012345678901234 x\n"},
      {{"012345678901234567890123", "x", 0}, "012345678901234567890123 x\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTraceLine(out, c.frame);
    EXPECT_EQ(c.line, out);
  }
}

std::string liveTrace() {
  std::string buffer(1 << 16, '\0');
  buffer.resize(formatLiveTrace(buffer.data(), buffer.size()));
  return buffer;
}

TEST(LiveTrace, EmptyStackAndShortStack) {
  EXPECT_EQ("No stack traceback available\n", liveTrace());
  Frame outer{"outer", "f.cpp", 1};
  Frame inner{"inner", "f.cpp", 2};
  EXPECT_EQ(
      "Traceback (most recent call last)\n"
      "f.cpp(1)                 outer\n"
      "f.cpp(2)                 inner\n",
      liveTrace());
}

TEST(LiveTrace, ElidesTheMiddleBeyond128Routines) {
  // A deque does not move its elements when it grows at the end, so the c_str() pointers handed to
  // the frames stay valid; a growing vector would move short names.
  std::deque<Frame> frames;
  std::deque<std::string> names;
  for (int count : {128, 200}) {
    frames.clear();
    names.clear();
    for (int i = 0; i < count; ++i) {
      names.push_back("r" + std::to_string(i));
      frames.emplace_back(names.back().c_str(), "f", i + 1);
    }
    std::string trace = liveTrace();
    std::size_t lines = 0;
    for (char c : trace) {
      lines += c == '\n';
    }
    if (count == 128) {
      EXPECT_EQ(129U, lines);
      EXPECT_EQ(std::string::npos, trace.find("omitted"));
    } else {
      // One heading, the 31 oldest routines, the omission line and the 96 newest. 200 - 31 - 96
      // leaves 73 omitted, so the listing resumes at r104, whose line number is 105.
      EXPECT_EQ(1U + 31 + 1 + 96, lines);
      EXPECT_NE(std::string::npos, trace.find("f(31)                    r30\n"
                                              "(73 calls omitted) ...\n"
                                              "f(105)                   r104\n"));
      EXPECT_EQ(std::string::npos, trace.find(" r31\n"));
      EXPECT_TRUE(trace.ends_with(" r199\n"));
    }
  }
}

[[noreturn]] void raiseInside() {
  Frame frame{"raiser", "r.cpp", 9};
  throw Failure(FailureKind::Protocol, "boom");
}

TEST(FailureTrace, SnapshotsActiveRoutinesAndReraiseBlock) {
  Frame top{"main", "m.cpp", 3};
  std::string trace;
  EXPECT_EQ("Protocol: boom", testing_support::failureOf(
                                  [] {
                                    try {
                                      raiseInside();
                                    } catch (Failure& failure) {
                                      // By now raiser's frame is unwound, so the reraise block
                                      // lists only main and closeSocket, while the first part
                                      // still shows raiser as it was at the throw. A bare throw
                                      // passes on the same object, note included.
                                      Frame closer{"closeSocket", "c.cpp", 4};
                                      failure.noteReraise();
                                      throw;
                                    }
                                  },
                                  &trace));
  EXPECT_EQ(
      "m.cpp(3)                 main\n"
      "r.cpp(9)                 raiser\n"
      "[[reraised from:\n"
      "m.cpp(3)                 main\n"
      "c.cpp(4)                 closeSocket\n"
      "]]\n",
      trace);
  EXPECT_EQ(1, depth());
}

TEST(FailureMessages, OsMessageJoinsSystemTextAndExtra) {
  EXPECT_EQ(std::string(std::strerror(ECONNREFUSED)), osMessage(ECONNREFUSED));
  EXPECT_EQ(std::string(std::strerror(EPIPE)) + "\nAdditional info: x",
            osMessage(EPIPE, "Additional info: x"));
  EXPECT_EQ("Additional info: x", osMessage(0, "Additional info: x"));
}

}  // namespace
}  // namespace support

namespace support {
namespace {

void descend(int levels) {
  Frame frame{"descend"};
  if (levels > 0) {
    descend(levels - 1);
  }
}

TEST(NestingLimit, EnteringLevel2000StopsWithTraceAndHint) {
  descend(kMaxDepth - 2);  // 1999 levels deep at the bottom: still allowed
  // descend(n) holds n + 1 frames at the bottom, so this call tries to enter level 2000. The 1872
  // omitted calls are 1999 less the 31 oldest and 96 newest.
  EXPECT_EXIT(descend(kMaxDepth - 1), ::testing::ExitedWithCode(1),
              "Traceback \\(most recent call last\\)\n(.|\n)*\\(1872 calls omitted\\) "
              "\\.\\.\\.\n(.|\n)*Error: call depth limit reached in a debug build \\(2000 "
              "function calls\\)\\. [^\n]+\n$");
}

}  // namespace
}  // namespace support
