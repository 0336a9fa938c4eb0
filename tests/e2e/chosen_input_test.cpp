// The real binary on inputs a peer shapes to make it slow or to break it: a Location holding the
// page's own scheme as often as a header line allows, ports written with the integer rule's
// sign and separators, and pages of many attribute names, chosen to share a bucket of an
// unkeyed hash, whose output must not depend on the run's hash key.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "helpers/colliding_names.hpp"
#include "helpers/expected_run.hpp"
#include "helpers/process.hpp"
#include "helpers/scripted_server.hpp"

namespace {

using testing_support::countedReply;
using testing_support::httpReply;
using testing_support::ScriptedServer;

const std::string kPage = R"(<html><div><a href="reached">final</a></div></html>)";

// "http:" repeated, then `last`, as close to `size` bytes as the repeats allow.
std::string repeatedScheme(std::size_t size, const std::string& last) {
  std::string location;
  location.reserve(size);
  while (location.size() + 5 + last.size() <= size) {
    location += "http:";
  }
  return location + last;
}

// Up to the line limit of 1,000,000 bytes, "Location: " included: each is followed to the
// page, on the connection kept.
TEST(ChosenInput, ALocationOfTheOwnSchemeRepeatedToTheLineLimitIsFollowed) {
  const std::size_t sizes[] = {24'000, 48'000, 97'000, 1'000'000 - 10};
  for (const std::size_t size : sizes) {
    const std::string location = repeatedScheme(size, "/final");
    ScriptedServer server(
        {{httpReply("HTTP/1.1 302 Found", {"Location: " + location, "Content-Length: 0"})},
         {countedReply(kPage)}});
    const std::string url = server.url("/start");
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ(0, result.exit_code) << size << "\n" << result.err.substr(0, 2000);
    EXPECT_EQ(0, result.term_signal) << size;
    EXPECT_EQ(testing_support::expectedOutput(url, kPage), result.out) << size;
    EXPECT_EQ("0 /start, 0 /final", trail(server.requests())) << size;
  }
}

// A port is digits alone, in a Location as in the URL typed; leading zeros stay and go out as
// written in the Host line.
TEST(ChosenInput, LocationPortsAreDigitsAlone) {
  ScriptedServer target({{countedReply(kPage)}});
  const std::string port = std::to_string(target.port());
  struct {
    std::string port_text;
    std::string failure;  // the report's last line; empty for a completed run
  } cases[] = {
      {"+" + port, "Error: unhandled exception: invalid integer: +" + port + " [InvalidValue]"},
      {port.substr(0, 1) + "_" + port.substr(1),
       "Error: unhandled exception: invalid integer: " + port.substr(0, 1) + "_" + port.substr(1) +
           " [InvalidValue]"},
      {"00" + port, ""},
  };
  for (const auto& c : cases) {
    const std::string next = "http://127.0.0.1:" + c.port_text + "/next";
    ScriptedServer server(
        {{httpReply("HTTP/1.1 302 Found", {"Location: " + next, "Content-Length: 0"})}});
    const std::string url = server.url("/start");
    const auto result = testing_support::runTool(url + "\n");
    EXPECT_EQ("0 /start", trail(server.requests())) << c.port_text;
    testing_support::expectRun(result, url, kPage, c.failure, c.port_text);
    if (c.failure.empty()) {
      ASSERT_EQ(1u, target.requests().size()) << c.port_text;
      EXPECT_NE(std::string::npos,
                target.requests()[0].bytes.find("\r\nHost: 127.0.0.1:" + c.port_text + "\r\n"))
          << target.requests()[0].bytes;
    }
  }
  EXPECT_EQ(1u, target.requests().size());
}

// Links whose tags carry `names` as attributes beside their href, inside a div.
std::string linksWithNames(const std::vector<std::string>& names, int links) {
  std::string page = "<html><div>";
  for (int i = 0; i < links; ++i) {
    page += "<a";
    for (const std::string& name : names) {
      page += " ";
      page += name;
      page += "=" + std::to_string(i);
    }
    page += " href=\"link" + std::to_string(i) + "\">text " + std::to_string(i) + "</a>";
  }
  return page + "</div></html>";
}

// The attribute order printed is the table's slot order, which no run's hash key may change:
// two runs print the same bytes, and the same as this process, whose key is another one.
TEST(ChosenInput, ManyAttributeNamesPrintTheSameBytesInEveryRun) {
  constexpr std::size_t kNames = 1500;
  // A letter first, or the reader ends the tag at the name; the chosen names are ones an
  // unkeyed string hash puts in one bucket of a map of their number.
  const std::vector<std::string> ordinary = testing_support::ordinaryNames(kNames, 8, "d");
  const std::vector<std::string> chosen = testing_support::unkeyedBucketNames(kNames, 8, "d");
  for (const auto* names : {&ordinary, &chosen}) {
    const std::string page = linksWithNames(*names, 4);
    ScriptedServer server({{countedReply(page)}, {countedReply(page)}});
    const std::string url = server.url("/many");
    const auto first = testing_support::runTool(url + "\n");
    const auto second = testing_support::runTool(url + "\n");
    const std::string label = names == &chosen ? "chosen names" : "ordinary names";
    EXPECT_EQ(0, first.exit_code) << label << "\n" << first.err;
    EXPECT_TRUE(first.out == second.out) << label;
    EXPECT_TRUE(testing_support::expectedOutput(url, page) == first.out) << label;
  }
}

}  // namespace
