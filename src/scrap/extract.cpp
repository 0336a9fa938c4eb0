#include "scrap/extract.hpp"

#include <algorithm>

#include "scrap/forms.hpp"
#include "support/console.hpp"
#include "support/trace.hpp"

namespace scrap {

using page::Node;
using page::NodeKind;

std::vector<const Node*> searchByTag(const Node& start, std::string_view tag) {
  std::vector<const Node*> found;
  if (!start.isElement()) {
    return found;
  }
  // Nodes are stored in document order, so the subtree is one contiguous run.
  const Node* end = &start + start.subtreeSize();
  for (const Node* at = &start + 1; at != end; ++at) {
    if (at->isElement() && at->tag() == tag) {
      found.push_back(at);
    }
  }
  return found;
}

void appendInnerText(std::string& out, const Node& node) {
  const Node* end = &node + node.subtreeSize();
  for (const Node* at = &node; at != end; ++at) {
    if (at->kind() == NodeKind::Text) {
      out += at->text();
    }
  }
}

std::string innerText(const Node& node) {
  std::string out;
  appendInnerText(out, node);
  return out;
}

bool containsText(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

namespace {

// Buffers reused for every candidate, so the pass allocates only as the output grows.
struct Scratch {
  std::string markup;
  std::string text;
};

// Prints the candidate's inner text after `label`; on a match prints "PATTERN MATCH" and
// stores the text.
void matchInnerText(Descriptor& rule, const Node& candidate, std::string_view label,
                    Scratch& scratch) {
  scratch.text.clear();
  appendInnerText(scratch.text, candidate);
  support::print({label, scratch.text});
  if (containsText(scratch.text, rule.contains_string)) {
    support::print("PATTERN MATCH");
    rule.content = scratch.text;
  }
}

// `candidate` is one of printingCandidates: it carries the rule's attribute, if one is named.
void inspectCandidate(Descriptor& rule, const Node& candidate, Scratch& scratch) {
  if (!rule.attrs.empty()) {
    scratch.markup.clear();
    appendMarkup(scratch.markup, candidate);
    support::print({"found key [", rule.attrs, "] in : ", scratch.markup});
    std::string_view value = candidate.attrs()->get(rule.attrs);
    support::print({"value: ", value});
    if (!rule.contains_string.empty()) {
      matchInnerText(rule, candidate, " and string(innerText): ", scratch);
    } else {
      rule.content = value;
    }
  } else if (!rule.contains_string.empty()) {
    matchInnerText(rule, candidate, " string(innerText): ", scratch);
  }
}

// The candidates that print something for `rule`, in document order: with an attribute named,
// only those that carry it. Those that print nothing are dropped here once, not skipped again
// under every context that encloses them.
std::vector<const Node*> printingCandidates(const Node& root, const Descriptor& rule) {
  if (rule.attrs.empty() && rule.contains_string.empty()) {
    return {};
  }
  std::vector<const Node*> found = searchByTag(root, rule.html_tag);
  if (!rule.attrs.empty()) {
    std::erase_if(found, [&rule](const Node* candidate) {
      const page::AttrTable* table = candidate->attrs();
      return table == nullptr || !table->has(rule.attrs);
    });
  }
  return found;
}

}  // namespace

Entry getEntryFromHtml(Entry& entry, const Node& root) {
  support::Frame frame{"getEntryFromHtml"};
  Scratch scratch;
  std::string record;
  const std::size_t count = entry.desc.size();
  for (std::size_t i = 0; i < count; ++i) {
    record.clear();
    appendRecord(record, entry.desc[i]);
    support::print({"descriptor ", std::to_string(i), " content: ", record});
    const std::vector<const Node*> contexts = searchByTag(root, entry.desc[i].html_context_tag);
    if (contexts.empty()) {
      continue;
    }
    // Every candidate lies below the root, and those below one context form a contiguous run
    // of this document-order list; nested contexts then cost no rescan of their subtrees.
    const std::vector<const Node*> candidates = printingCandidates(root, entry.desc[i]);
    for (const Node* context : contexts) {
      const Node* end = context + context->subtreeSize();
      auto at = std::upper_bound(candidates.begin(), candidates.end(), context);
      for (; at != candidates.end() && *at < end; ++at) {
        inspectCandidate(entry.desc[i], **at, scratch);
      }
    }
  }
  return entry;
}

}  // namespace scrap
