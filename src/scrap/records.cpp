/*
 * Seeds a rule list by appending, so rules already there stay first and a second call repeats
 * these.
 */
#include "scrap/records.hpp"

namespace scrap {

void appendBuiltInRules(Entry& entry) {
  entry.desc.push_back(Descriptor{"alink", "a", "div", "", "href", ""});
  // With both "a" and "href" set, a match stores the element's inner text, not its href value.
  entry.desc.push_back(Descriptor{"key_and_string_search", "a", "div", "a", "href", ""});
  entry.desc.push_back(Descriptor{"anotherlin", "a", "div", "", "href", ""});
  entry.desc.push_back(Descriptor{"anotherlin", "sdfga", "didfgv", "", "hdsfgref", ""});
}

}  // namespace scrap
