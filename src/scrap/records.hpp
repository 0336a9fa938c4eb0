#pragma once
// The rule records: one extraction rule and the ordered rule list.

#include <string>
#include <vector>

namespace scrap {

struct Descriptor {
  std::string name;              // label, only printed
  std::string html_tag;          // tag of the candidate elements
  std::string html_context_tag;  // tag of the enclosing elements, searched in the whole page
  std::string contains_string;   // when not empty: text the candidate's inner text must hold
  std::string attrs;             // when not empty: the attribute whose value is wanted
  std::string content;           // the extracted value; empty until a rule stores one

  bool operator==(const Descriptor&) const = default;
};

struct Entry {
  std::vector<Descriptor> desc;

  bool operator==(const Entry&) const = default;
};

// Appends the tool's four built-in rules, each with an empty `content`.
void appendBuiltInRules(Entry& entry);

}  // namespace scrap
