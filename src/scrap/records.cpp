#include "scrap/records.hpp"

namespace scrap {

namespace {

Descriptor rule(const char* name, const char* html_tag, const char* html_context_tag,
                const char* contains_string, const char* attrs) {
  Descriptor descriptor;
  descriptor.name = name;
  descriptor.html_tag = html_tag;
  descriptor.html_context_tag = html_context_tag;
  descriptor.contains_string = contains_string;
  descriptor.attrs = attrs;
  return descriptor;
}

}  // namespace

void appendBuiltInRules(Entry& entry) {
  entry.desc.push_back(rule("alink", "a", "div", "", "href"));
  entry.desc.push_back(rule("key_and_string_search", "a", "div", "a", "href"));
  entry.desc.push_back(rule("anotherlin", "a", "div", "", "href"));
  entry.desc.push_back(rule("anotherlin", "sdfga", "didfgv", "", "hdsfgref"));
}

}  // namespace scrap
