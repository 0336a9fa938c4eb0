#include "helpers/text.hpp"

#include <fstream>
#include <iterator>

namespace testing_support {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

std::string lastLine(const std::string& text) {
  // Drops one final LF only, so "a\n\n" has an empty last line.
  std::string body = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
  // Without an LF, npos + 1 wraps to 0: the whole text.
  return body.substr(body.rfind('\n') + 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string linkPage() {
  std::string page = "<html><body>";
  for (int i = 0; i < 300; ++i) {
    page += "<div><a href=\"/" + std::to_string(i) + "\">link</a></div>";
  }
  return page + "</body></html>";
}

}  // namespace testing_support
