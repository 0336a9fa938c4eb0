#pragma once
// Splitting URL texts into their parts, and the texts a request is made of.

#include <string>
#include <string_view>

namespace page {

// The parts of a URL text, each left byte for byte as written (brackets of an IPv6 literal
// dropped from the host). Empty parts are absent ones.
struct Url {
  std::string scheme;
  std::string user_info;  // split off and never sent
  std::string host;
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
};

// Splits without validating anything; a text without a scheme and its colon gets an empty
// scheme (and is read as a bare path unless it begins with "//").
Url splitUrl(std::string_view text);

// The URL a redirect's Location text leads to from `base`, the URL it answered. A relative
// path is merged with the directory of the base path and its "." and ".." segments removed;
// a text that is only a query keeps the base path; one that begins with "//" and a host keeps
// the base scheme. Any other host-less path replaces path, query and fragment as written; any
// other text is taken as a URL of its own (a fragment alone has no scheme then). A text that
// names the base's scheme (without regard to case) but no host is read as what follows the
// scheme's colon, as often as it is repeated; one naming another scheme without a host throws
// Protocol "location with a scheme but no host, `<what is left of the location>`". Time and
// memory are in proportion to the text.
Url resolveLocation(const Url& base, std::string_view location);

// The request target: the path with a leading "/" (an empty path gives "/"), then "?" and the
// query when there is one. A space and the bytes 0x00 to 0x1F and 0x7F are sent as "%20",
// "%09", "%7F" and so on; every other byte as written. The fragment is never part of it.
std::string requestTarget(const Url& url);

// The Host header value: the host (an IPv6 literal between "[" and "]"), then ":" and the
// port text when the URL gave one.
std::string hostHeader(const Url& url);

}  // namespace page
