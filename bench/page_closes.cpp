// Tells which pages can be joined into one large page without deepening it: reads each
// named file with the real reader inside an "html"/"body" pair, followed by a marker
// element, and prints the names of the pages after which the marker is a child of "body".
// Such a page leaves no element open and does not end "body" early, so pages joined one
// after another all stay at the same depth.
//
//   page_closes FILE... > closed.txt

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "page/html/html_reader.hpp"

namespace {

constexpr std::string_view kMarker = "zzpagemarker";

bool markerUnderBody(const page::Node& root) {
  if (!root.isElement() || root.tag() != "html") {
    return false;
  }
  for (const page::Node& child : root.children()) {
    if (child.isElement() && child.tag() == "body") {
      for (const page::Node& item : child.children()) {
        if (item.isElement() && item.tag() == kMarker) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary | std::ios::ate);
    if (!in) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      return 2;
    }
    std::string text = "<html><body>";
    const std::size_t head = text.size();
    text.resize(head + static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(text.data() + head, static_cast<std::streamsize>(text.size() - head));
    text.append("<").append(kMarker).append("></").append(kMarker).append("></body></html>");
    const page::Tree tree = page::readHtml(text);
    if (markerUnderBody(*tree.root())) {
      std::printf("%s\n", argv[i]);
    }
  }
  return 0;
}
