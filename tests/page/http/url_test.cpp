#include "page/http/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/failure_text.hpp"
#include "page/http/http_client.hpp"
#include "support/ascii.hpp"

namespace {

// Flattens the parts into one labelled string, so that a single comparison covers all seven and a
// failure shows which part took the wrong characters.
std::string dump(const page::Url& url) {
  return "scheme=" + url.scheme + " user=" + url.user_info + " host=" + url.host +
         " port=" + url.port + " path=" + url.path + " query=" + url.query +
         " fragment=" + url.fragment;
}

TEST(Url, SplitsIntoParts) {
  struct {
    std::string text;
    std::string parts;
  } cases[] = {
      {"http://h", "scheme=http user= host=h port= path= query= fragment="},
      {"http://h:80/a?b#c", "scheme=http user= host=h port=80 path=/a query=b fragment=c"},
      {"HTTPS://Ex.Com/A/B", "scheme=HTTPS user= host=Ex.Com port= path=/A/B query= fragment="},
      {"http://u:pw@h:81/x", "scheme=http user=u:pw host=h port=81 path=/x query= fragment="},
      {"http://[::1]:8080/p", "scheme=http user= host=::1 port=8080 path=/p query= fragment="},
      {"http://[fe80::1%25lo]/",
       "scheme=http user= host=fe80::1%25lo port= path=/ query= "
       "fragment="},
      {"http://h?q=1/2#f?g", "scheme=http user= host=h port= path= query=q=1/2 fragment=f?g"},
      {"http://h#f", "scheme=http user= host=h port= path= query= fragment=f"},
      {"a+b-c.d://h/", "scheme=a+b-c.d user= host=h port= path=/ query= fragment="},
      // Each end of each range of scheme characters, and the bytes just outside them.
      {"hAp://h/", "scheme=hAp user= host=h port= path=/ query= fragment="},
      {"hZp://h/", "scheme=hZp user= host=h port= path=/ query= fragment="},
      {"hap://h/", "scheme=hap user= host=h port= path=/ query= fragment="},
      {"hzp://h/", "scheme=hzp user= host=h port= path=/ query= fragment="},
      {"h0p://h/", "scheme=h0p user= host=h port= path=/ query= fragment="},
      {"h9p://h/", "scheme=h9p user= host=h port= path=/ query= fragment="},
      {"h+p://h/", "scheme=h+p user= host=h port= path=/ query= fragment="},
      {"h-p://h/", "scheme=h-p user= host=h port= path=/ query= fragment="},
      {"h.p://h/", "scheme=h.p user= host=h port= path=/ query= fragment="},
      {"h@p://h/", "scheme= user= host= port= path=h@p://h/ query= fragment="},
      {"h[p://h/", "scheme= user= host= port= path=h[p://h/ query= fragment="},
      {"h`p://h/", "scheme= user= host= port= path=h`p://h/ query= fragment="},
      {"h{p://h/", "scheme= user= host= port= path=h{p://h/ query= fragment="},
      {"h/p://h/", "scheme= user= host= port= path=h/p://h/ query= fragment="},
      {"h,p://h/", "scheme= user= host= port= path=h,p://h/ query= fragment="},
      {"/only/path?x#y", "scheme= user= host= port= path=/only/path query=x fragment=y"},
      {"next", "scheme= user= host= port= path=next query= fragment="},
      {"next?p=2", "scheme= user= host= port= path=next query=p=2 fragment="},
      {"?page=2", "scheme= user= host= port= path= query=page=2 fragment="},
      {"example.com/x", "scheme= user= host= port= path=example.com/x query= fragment="},
      {"//h:90/x", "scheme= user= host=h port=90 path=/x query= fragment="},
      {"host:8080/x", "scheme=host user= host= port= path=8080/x query= fragment="},
      {"file:/etc/x", "scheme=file user= host= port= path=/etc/x query= fragment="},
      {"mailto:me@mail.example",
       "scheme=mailto user=me host=mail.example port= path= query= "
       "fragment="},
      {"MailTo:me@h:25", "scheme=MailTo user=me host=h port=25 path= query= fragment="},
      {"http://h:/", "scheme=http user= host=h port= path=/ query= fragment="},
      {"", "scheme= user= host= port= path= query= fragment="},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the loop go on after a bad row, and the streamed text tells
    // which row it was.
    EXPECT_EQ(c.parts, dump(page::splitUrl(c.text))) << c.text;
  }
}

// The URL as one text, every part shown even when empty.
std::string joined(const page::Url& url) {
  return url.scheme + "://" + url.host + ":" + url.port + url.path + "?" + url.query + "#" +
         url.fragment;
}

TEST(Url, LocationsResolveAgainstTheUrlTheyAnswered) {
  struct {
    std::string base;
    std::string location;
    std::string next;
  } cases[] = {
      // Relative paths join the base's directory, dot segments taken out.
      {"http://a:8/b/c/d;p?q#f", "g", "http://a:8/b/c/g?#"},
      {"http://a:8/b/c/d;p?q", "./g", "http://a:8/b/c/g?#"},
      {"http://a:8/b/c/d;p?q", "g/", "http://a:8/b/c/g/?#"},
      {"http://a:8/b/c/d;p?q", "g?y#s", "http://a:8/b/c/g?y#s"},
      {"http://a:8/b/c/d;p?q", ";x", "http://a:8/b/c/;x?#"},
      {"http://a:8/b/c/d;p?q", ".", "http://a:8/b/c/?#"},
      {"http://a:8/b/c/d;p?q", "..", "http://a:8/b/?#"},
      {"http://a:8/b/c/d;p?q", "../g", "http://a:8/b/g?#"},
      {"http://a:8/b/c/d;p?q", "../..", "http://a:8/?#"},
      {"http://a:8/b/c/d;p?q", "../../../../g", "http://a:8/g?#"},
      {"http://a:8/b/c/d;p?q", "./../g", "http://a:8/b/g?#"},
      {"http://a:8/b/c/d;p?q", "g/./h/../i", "http://a:8/b/c/g/i?#"},
      {"http://a:8/b/c/d;p?q", "g.././.g/..g", "http://a:8/b/c/g../.g/..g?#"},
      {"http://a:8/b/c/d;p?q", "g?y/../x", "http://a:8/b/c/g?y/../x#"},
      {"http://h/shop/cart.php", "checkout.php", "http://h:/shop/checkout.php?#"},
      {"http://h/sub/", "index.html", "http://h:/sub/index.html?#"},
      // From a path of "/" or one segment, or none, a relative path lands under the root.
      {"http://h", "next", "http://h:/next?#"},
      {"http://h/", "next?x=1", "http://h:/next?x=1#"},
      {"http://h/one", "next", "http://h:/next?#"},
      {"http://h/one", "../up", "http://h:/up?#"},
      // A query alone keeps the path.
      {"https://h/a/b?old#f", "?page=2", "https://h:/a/b?page=2#"},
      {"https://h/a/b?old", "?page=2#top", "https://h:/a/b?page=2#top"},
      // "//" keeps the scheme and takes host, port and the rest.
      {"https://a:1/b/c", "//other:2/p/../q?x", "https://other:2/p/../q?x#"},
      {"http://a/b/c", "//[::1]", "http://::1:?#"},
      // An absolute path is used as written.
      {"http://a:8/b/c", "/g/../h?y", "http://a:8/g/../h?y#"},
      // The page's own scheme without a host, in any case, adds nothing to what follows it.
      {"http://a:8/b/c", "http:rel", "http://a:8/b/rel?#"},
      {"http://a:8/b/c", "HTTP:/abs?q", "http://a:8/abs?q#"},
      {"https://a/b/c", "https:?page=2", "https://a:/b/c?page=2#"},
      {"http://a/b/c", "http:///x", "http://a:/x?#"},
      // A full URL stands on its own.
      {"http://a/b/c", "HTTPS://x.example:9/y?z#w", "HTTPS://x.example:9/y?z#w"},
      {"http://a/b/c", "ftp://u@x/y/../z", "ftp://x:/y/../z?#"},
      // A fragment alone has no scheme, as before.
      {"http://a/b/c", "#frag", "://:?#frag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.next, joined(page::resolveLocation(page::splitUrl(c.base), c.location)))
        << c.base << " + " << c.location;
  }
}

// A scheme without a host would keep the page's host and fetch it over another scheme, or over
// the page's own in place of the one named.
TEST(Url, ALocationNamingAnotherSchemeWithoutAHostFails) {
  struct {
    std::string base;
    std::string location;
  } cases[] = {
      {"http://a/b", "https:/next"}, {"http://a/b", "https:next"},
      {"https://a/b", "http:/next"}, {"http://a/b", "file:///etc/passwd"},
      {"http://a/b", "ftp:next"},    {"http://a/b", "mailto:"},
      {"http://a/b", "https://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ("Protocol: location with a scheme but no host, `" + c.location + "`",
              testing_support::failureOf(
                  [&] { page::resolveLocation(page::splitUrl(c.base), c.location); }))
        << c.base << " + " << c.location;
  }
}

// The page's own scheme without a host, repeated to fill a header line: each one is stripped
// in turn, in one pass over the text.
TEST(Url, ALocationOfTheOwnSchemeRepeatedUpToTheLineLimitIsFollowed) {
  const std::size_t sizes[] = {6, 24'000, 48'000, 97'000, 1'000'000};
  for (const std::size_t size : sizes) {
    struct {
      std::string base;
      std::string repeated;
      std::string last;
      std::string next;
    } cases[] = {
        {"http://a:8/b/c", "http:", "/final", "http://a:8/final?#"},
        {"http://a:8/b/c", "HtTp:", "final?q#f", "http://a:8/b/final?q#f"},
        {"https://a/b", "https:", "//other:9/x", "https://other:9/x?#"},
        {"https://a/b", "https:", "?page=2", "https://a:/b?page=2#"},
        // A mail address names its host after its last "@": here none.
        {"mailto:me@a", "mailto:", "@", "mailto://a:/@?#"},
    };
    for (const auto& c : cases) {
      std::string location;
      location.reserve(size);
      while (location.size() + c.repeated.size() + c.last.size() <= size) {
        location += c.repeated;
      }
      location += c.last;
      EXPECT_EQ(c.next, joined(page::resolveLocation(page::splitUrl(c.base), location)))
          << c.base << " + " << location.size() << " bytes of " << c.repeated << c.last;
    }
  }
  // Another scheme after the page's own ones fails with what is left of the text.
  std::string location;
  for (int i = 0; i < 100'000; ++i) {
    location += "http:";
  }
  location += "ftp:x";
  EXPECT_EQ("Protocol: location with a scheme but no host, `ftp:x`",
            testing_support::failureOf(
                [&] { page::resolveLocation(page::splitUrl("http://a/b"), location); }));
}

// How a Location resolves when it is read again after each scheme that names no host: the
// rule as first written, one call per scheme, against the resolver on short texts made of
// the pieces that decide it.
page::Url resolvedAgain(const page::Url& base, std::string location) {
  for (page::Url next = page::splitUrl(location);
       next.host.empty() && !next.scheme.empty() &&
       support::equalsIgnoringCase(next.scheme, base.scheme);
       next = page::splitUrl(location)) {
    location.erase(0, next.scheme.size() + 1);
  }
  return page::resolveLocation(base, location);
}

TEST(Url, StrippingTheOwnSchemeReadsTheTextAsEachSchemeAgain) {
  const std::string pieces[] = {"http:", "HTTP:", "mailto:", "ftp:", "//", "/", "@",
                                "[",     "]",     ":",       "?",    "#",  "x"};
  const std::string bases[] = {"http://a:8/b/c", "mailto:me@a:25", "ftp://a/b"};
  std::vector<std::string> texts = {""};
  for (int length = 0; length < 4; ++length) {
    const std::size_t known = texts.size();
    for (std::size_t i = 0; i < known; ++i) {
      for (const std::string& piece : pieces) {
        texts.push_back(texts[i] + piece);
      }
    }
  }
  for (const std::string& base_text : bases) {
    const page::Url base = page::splitUrl(base_text);
    for (const std::string& text : texts) {
      std::string expected;
      const std::string failure =
          testing_support::failureOf([&] { expected = joined(resolvedAgain(base, text)); });
      std::string got;
      EXPECT_EQ(failure, testing_support::failureOf(
                             [&] { got = joined(page::resolveLocation(base, text)); }))
          << base_text << " + " << text;
      EXPECT_EQ(expected, got) << base_text << " + " << text;
    }
  }
}

// An empty path is sent as "/", and a path without a leading slash gets one. An empty query loses
// its "?", and the fragment and the user info are not sent. The Host value regains the brackets
// that splitUrl took off an IPv6 address and keeps the port as text, so 0080 stays 0080. The row
// with control bytes gives its length, 34, because a string built from the bare literal would end
// at the first NUL.
TEST(Url, RequestLinesCarryTargetAndHostAsWritten) {
  struct {
    std::string url;
    std::string target;
    // Empty when the URL has no host, as for "x:rel/path".
    std::string host;
  } cases[] = {
      {"http://h", "/", "h"},
      {"http://h:80/a?b#c", "/a?b", "h:80"},
      {"http://Host.Example:0080/%7e a?x y", "/%7e%20a?x%20y", "Host.Example:0080"},
      // Only a space and the control bytes are encoded; a % stays as it is.
      {std::string("http://h/\0\t\x1f\x7f\x80\xff%%20\"<>\\^`{|}?\0 #\0 ", 34),
       "/%00%09%1F%7F\x80\xff%%20\"<>\\^`{|}?%00%20", "h"},
      {"http://h/p?", "/p", "h"},
      {"http://[::1]:8080/", "/", "[::1]:8080"},
      {"http://[::1]", "/", "[::1]"},
      {"http://user:secret@h/", "/", "h"},
      {"x:rel/path", "/rel/path", ""},
  };
  for (const auto& c : cases) {
    const page::Url url = page::splitUrl(c.url);
    EXPECT_EQ(c.target, page::requestTarget(url)) << c.url;
    EXPECT_EQ(c.host, page::hostHeader(url)) << c.url;
  }
}

// The fifth line is the empty one that ends the head. The comparison is byte for byte, so the
// order of the headers and the case of their names count as well.
TEST(Url, RequestBytesAreExactlyFiveLines) {
  EXPECT_EQ(
      "GET /a?b HTTP/1.1\r\nHost: h:80\r\nConnection: Keep-Alive\r\n"
      "user-agent: scrap-httpclient/1.0\r\n\r\n",
      page::requestBytes(page::splitUrl("http://u:p@h:80/a?b#c")));
  // "scrap-httpclient/1.0" has 20 characters; a size of 21 would mean that the closing NUL was
  // counted in.
  EXPECT_EQ(20u, page::HttpClient::kUserAgent.size());
}

}  // namespace
