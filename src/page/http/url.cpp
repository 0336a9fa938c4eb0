#include "page/http/url.hpp"

#include <algorithm>

#include "page/http/faults.hpp"
#include "support/ascii.hpp"

namespace page {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// "@" ends the user information, ":" starts the port outside brackets, and the brackets of an
// IPv6 literal are dropped.
void splitAuthority(std::string_view authority, Url& url) {
  bool in_port = false;
  bool in_brackets = false;
  for (char c : authority) {
    if (c == '@') {
      url.user_info = url.host;
      if (in_port) {
        url.user_info += ':';
        url.user_info += url.port;
      }
      url.host.clear();
      url.port.clear();
      in_port = false;
      in_brackets = false;
    } else if (c == '[' && !in_port) {
      in_brackets = true;
    } else if (c == ']' && !in_port) {
      in_brackets = false;
    } else if (c == ':' && !in_brackets && !in_port) {
      in_port = true;
    } else if (in_port) {
      url.port += c;
    } else {
      url.host += c;
    }
  }
}

// Path up to "?" or "#", query from "?" up to "#", fragment from "#" to the end.
void splitPathQueryFragment(std::string_view rest, Url& url) {
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  url.path = rest;
}

// The merged path with its "." and ".." segments taken out, a segment at a time; ".." never
// climbs above the root. A last segment of "." or ".." leaves the path ending in "/".
std::string removeDotSegments(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      const std::size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      const std::size_t end = path.find('/', 1);
      const std::size_t take = end == std::string_view::npos ? path.size() : end;
      out += path.substr(0, take);
      path.remove_prefix(take);
    }
  }
  return out;
}

// `relative` in the directory of `base`: after the base path's last "/", or after a "/" of
// its own when the base has a host and no path.
std::string mergePaths(const Url& base, std::string_view relative) {
  std::string merged;
  if (!base.host.empty() && base.path.empty()) {
    merged = "/";
  } else {
    const std::size_t slash = base.path.rfind('/');
    if (slash != std::string::npos) {
      merged = base.path.substr(0, slash + 1);
    }
  }
  merged += relative;
  return merged;
}

// Whether splitUrl finds no host in `authority`: what follows its last "@" is empty, or only
// brackets, up to a ":" outside them (which starts the port).
bool hostlessAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  for (const char c : authority) {
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (c == ':' && !in_brackets) {
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// The "scheme:" prefixes of one Location text that splitUrl reads as a scheme without a host.
// Each suffix is judged in time proportional to its scheme, so that stripping the page's own
// scheme however often it is repeated costs time in proportion to the text: a mail address,
// which carries its host in its path, is judged once for all suffixes sharing its last "@".
class HostlessSchemes {
 public:
  explicit HostlessSchemes(std::string_view text)
      : text_(text), path_end_(std::min(text.find_first_of("?#"), text.size())) {
    const std::size_t at = text.substr(0, path_end_).rfind('@');
    if (at != std::string_view::npos) {
      last_at_ = at;
      after_last_at_hostless_ = hostlessAuthority(text.substr(at + 1, path_end_ - at - 1));
    }
  }

  // The length of the scheme that the suffix at `start` names without a host (0 when it
  // names a host or no scheme).
  std::size_t at(std::size_t start) const {
    std::size_t run = start;
    while (run < text_.size() && isSchemeChar(text_[run])) {
      ++run;
    }
    if (run == start || run == text_.size() || text_[run] != ':') {
      return 0;
    }
    const std::size_t length = run - start;
    const std::string_view after = text_.substr(run + 1);
    if (after.starts_with("//")) {
      // Judged once at most: the next suffix begins with "//", which names no scheme.
      const std::string_view authority = after.substr(2, after.find_first_of("/?#", 2) - 2);
      return hostlessAuthority(authority) ? length : 0;
    }
    if (!support::equalsIgnoringCase(text_.substr(start, length), "mailto")) {
      return length;
    }
    // The path up to "?" or "#" is the authority; from its last "@" on it is the same for
    // every suffix that still holds that "@". Without one it is judged at its first byte
    // that is not a bracket: a hostless one begins with bytes that start no scheme.
    if (last_at_ != std::string_view::npos && last_at_ > run) {
      return after_last_at_hostless_ ? length : 0;
    }
    return hostlessAuthority(text_.substr(run + 1, path_end_ - run - 1)) ? length : 0;
  }

 private:
  std::string_view text_;
  std::size_t path_end_;
  std::size_t last_at_ = std::string_view::npos;
  bool after_last_at_hostless_ = false;
};

}  // namespace

Url resolveLocation(const Url& base, std::string_view location) {
  // The page's own scheme written before a relative reference adds nothing to it, however
  // often it is repeated. It is stripped in one pass over the text: a Location may be as long
  // as a header line.
  const HostlessSchemes hostless(location);
  std::size_t start = 0;
  while (const std::size_t length = hostless.at(start)) {
    // Keeping the page's host would fetch it over the scheme named, or over the page's own
    // in its place: neither is what the Location says.
    if (!support::equalsIgnoringCase(location.substr(start, length), base.scheme)) {
      raise(Fault::LocationWithoutHost, location.substr(start));
    }
    start += length + 1;
  }
  location.remove_prefix(start);
  Url next = splitUrl(location);
  if (!next.host.empty()) {
    // Only a text beginning with "//" has a host but no scheme.
    if (next.scheme.empty()) {
      next.scheme = base.scheme;
    }
    return next;
  }
  const bool relative = next.scheme.empty();
  if (!next.path.empty()) {
    Url url = base;
    url.path = relative && !next.path.starts_with('/')
                   ? removeDotSegments(mergePaths(base, next.path))
                   : std::move(next.path);
    url.query = std::move(next.query);
    url.fragment = std::move(next.fragment);
    return url;
  }
  if (relative && location.starts_with('?')) {
    Url url = base;
    url.query = std::move(next.query);
    url.fragment = std::move(next.fragment);
    return url;
  }
  return next;
}

Url splitUrl(std::string_view text) {
  Url url;
  std::string_view rest = text;
  const bool double_slash = rest.starts_with("//");
  if (rest.starts_with('/') && !double_slash) {
    splitPathQueryFragment(rest, url);
    return url;
  }
  std::size_t run = 0;
  while (run < rest.size() && isSchemeChar(rest[run])) {
    ++run;
  }
  if (run < rest.size() && rest[run] == ':') {
    url.scheme = rest.substr(0, run);
    rest = rest.substr(run + 1);
  } else if (!double_slash) {
    splitPathQueryFragment(rest, url);
    return url;
  }
  const bool has_authority = rest.starts_with("//");
  if (has_authority) {
    rest = rest.substr(2);
    const std::size_t end = rest.find_first_of("/?#");
    splitAuthority(rest.substr(0, end), url);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  splitPathQueryFragment(rest, url);
  // A mail address carries its host where a path would stand.
  if (!has_authority && support::equalsIgnoringCase(url.scheme, "mailto")) {
    splitAuthority(url.path, url);
    url.path.clear();
  }
  return url;
}

namespace {

// Appends `text`, a space and the control bytes percent-encoded: raw, they would let whoever
// wrote the URL or the Location add words or lines to the request line. Every other byte goes
// as written; a "%" already there stays.
void appendEncoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) {
      out += '%';
      out += support::kHexDigits[byte >> 4];
      out += support::kHexDigits[byte & 0xf];
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string requestTarget(const Url& url) {
  std::string target;
  if (!url.path.starts_with('/')) {
    target += '/';
  }
  appendEncoded(target, url.path);
  if (!url.query.empty()) {
    target += '?';
    appendEncoded(target, url.query);
  }
  return target;
}

std::string hostHeader(const Url& url) {
  std::string value;
  if (url.host.find(':') != std::string::npos) {
    value += '[';
    value += url.host;
    value += ']';
  } else {
    value += url.host;
  }
  if (!url.port.empty()) {
    value += ':';
    value += url.port;
  }
  return value;
}

}  // namespace page
