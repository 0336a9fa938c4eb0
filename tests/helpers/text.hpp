#pragma once
// Small text helpers shared by the tests.

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

// `piece` written `times` times.
std::string repeat(std::string_view piece, std::size_t times);
// The first line, without its LF.
std::string firstLine(const std::string& text);
// The last line, without the LF that ends the text.
std::string lastLine(const std::string& text);
// The whole file, or an empty text when it cannot be read.
std::string readFile(const std::string& path);
// A page of 300 links, each in a div of its own: a few hundred candidates, so that a run
// writes well beyond its prompt.
std::string linkPage();

}  // namespace testing_support
