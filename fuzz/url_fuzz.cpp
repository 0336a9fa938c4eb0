// The URL splitter and the request bytes built from its parts. A URL text without CR or LF
// must never produce a request with more lines than the fixed four. The same text as a
// Location resolves as it does when it is read again after each scheme naming no host.

#include <string>
#include <string_view>

#include "fuzz_target.hpp"
#include "page/http/http_client.hpp"
#include "page/http/url.hpp"
#include "support/ascii.hpp"
#include "support/failure.hpp"

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The resolved URL as one text, or the failure's message.
std::string resolved(const page::Url& base, std::string_view location) {
  try {
    const page::Url url = page::resolveLocation(base, location);
    return url.scheme + "://" + url.user_info + "@" + url.host + ":" + url.port + url.path + "?" +
           url.query + "#" + url.fragment;
  } catch (const support::Failure& failure) {
    return failure.what();
  }
}

// The Location rule read the long way: the page's own scheme without a host is taken off and
// the rest split again, one scheme at a time.
void checkLocation(std::string_view base_text, std::string_view location) {
  const page::Url base = page::splitUrl(base_text);
  std::string_view rest = location;
  for (page::Url next = page::splitUrl(rest); next.host.empty() && !next.scheme.empty() &&
                                              support::equalsIgnoringCase(next.scheme, base.scheme);
       next = page::splitUrl(rest)) {
    rest.remove_prefix(next.scheme.size() + 1);
  }
  fuzzCheck(resolved(base, location) == resolved(base, rest), "own schemes stripped");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const page::Url url = page::splitUrl(text);

  for (char c : url.scheme) {
    fuzzCheck(isSchemeChar(c), "scheme characters");
  }
  fuzzCheck(url.scheme.empty() || text.starts_with(url.scheme + ':'), "scheme leads the text");
  // A mail address reads its whole path as the authority, slashes included.
  const bool mail = url.scheme.size() == 6 && support::equalsIgnoringCase(url.scheme, "mailto");
  for (const std::string* part : {&url.host, &url.port, &url.user_info}) {
    fuzzCheck(part->find_first_of(mail ? "?#" : "/?#") == std::string::npos,
              "authority stops at / ? #");
  }
  fuzzCheck(url.path.find_first_of("?#") == std::string::npos, "path stops at ? and #");
  fuzzCheck(url.query.find('#') == std::string::npos, "query stops at #");

  // The fragment is everything after the first "#", the query what lies between the first
  // "?" before it and that "#".
  const std::size_t hash = text.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view{} : text.substr(hash + 1);
  fuzzCheck(url.fragment == fragment, "fragment");
  const std::string_view before = text.substr(0, hash);
  const std::size_t question = before.find('?');
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : before.substr(question + 1);
  fuzzCheck(url.query == query, "query");

  const std::string target = page::requestTarget(url);
  fuzzCheck(target.starts_with('/'), "target begins with /");
  fuzzCheck(target.find('#') == std::string::npos, "fragment never sent");

  const std::string request = page::requestBytes(url);
  fuzzCheck(
      request.starts_with("GET " + target + " HTTP/1.1\r\nHost: " + page::hostHeader(url) + "\r\n"),
      "request line and Host line lead");
  fuzzCheck(request.ends_with("\r\nConnection: Keep-Alive\r\nuser-agent: " +
                              std::string(page::HttpClient::kUserAgent) + "\r\n\r\n"),
            "fixed closing lines");
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    fuzzCheck(
        countOf(request, "\r\n") == 5 && countOf(request, "\n") == 5 && countOf(request, "\r") == 5,
        "no extra request lines");
  }
  // The text splits again for each scheme it strips: long texts would only slow the search.
  if (size <= 1024) {
    for (std::string_view base : {"http://a:8/b/c", "mailto:me@a:25", "HTTPS://a/b"}) {
      checkLocation(base, text);
    }
  }
  return 0;
}
