// The extraction pass. Rules share tags and attributes and nested contexts visit candidates
// again: each search is made once for its rules, each markup form built once within a budget.

#include "scrap/extract.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "scrap/forms.hpp"
#include "support/console.hpp"
#include "support/trace.hpp"

namespace scrap {

using page::Node;
using page::NodeKind;

namespace {

// An element found by a search, and the end of its subtree (noted while the node is at hand).
struct Tagged {
  const Node* node;
  const Node* end;
};

// One search by tag below the root, made once for every rule that asks it.
struct TagSearch {
  std::string tag;
  std::size_t last_rule = 0;  // no rule after this one asks it: released then
  bool done = false;
  std::vector<Tagged> found;
  // Parallel to `found` once a candidate of this tag is printed: its markup form, kept in the
  // pass's store; a null view while none is kept. An empty view that is not null marks a
  // form that was only walked (output had failed), which fits the nesting limit.
  std::vector<std::string_view> forms;
};

// An element of a rule's tag that prints something for it, with the attribute value found.
struct Candidate {
  const Node* node;
  std::string_view value;  // of the rule's attribute, when it names one
  std::uint32_t at;        // index of the node in its tag search
};

// The candidates that print something for a rule: with an attribute named, those carrying it.
struct CandidateSet {
  std::size_t search = 0;  // the tag search it comes from
  std::string attrs;
  std::size_t last_rule = 0;
  bool done = false;
  std::vector<Candidate> list;
};

// About the page's size: the bytes of the tags, texts, attribute names and values below
// `root`. The markup forms kept for reuse stay within it (or within kMinFormBudget).
std::size_t treeBytes(const Node& root) {
  std::size_t bytes = 0;
  const Node* end = &root + root.subtreeSize();
  for (const Node* at = &root; at != end; ++at) {
    bytes += at->text().size();
    if (const page::AttrTable* table = at->attrs()) {
      for (const page::Attr& attr : table->list()) {
        bytes += attr.name.size() + attr.value.size();
      }
    }
  }
  return bytes;
}

// The value a rule stores, held until its last candidate: only the last store counts.
struct PendingStore {
  bool any = false;
  bool owned = false;      // the value is `text`, not `value`
  std::string_view value;  // an attribute value in the tree
  std::string text;

  void keepValue(std::string_view kept) {
    any = true;
    owned = false;
    value = kept;
  }
  // Takes the text over; `from` gets the former one, to be reused as a buffer.
  void keepText(std::string& from) {
    any = true;
    owned = true;
    text.swap(from);
  }
  void storeInto(std::string& content) {
    if (!any) {
      return;
    }
    if (owned) {
      content.swap(text);
    } else {
      content.assign(value);
    }
  }
};

void runRules(Entry& entry, const Node& root, const PassOptions& options);

}  // namespace

Entry getEntryFromHtml(Entry& entry, const Node& root, const PassOptions& options) {
  support::Frame frame{"getEntryFromHtml"};
  runRules(entry, root, options);
  return entry;
}

Entry getEntryFromHtml(Entry& entry, const Node& root) {
  return getEntryFromHtml(entry, root, PassOptions{});
}

namespace {

// Most tags of a page differ from the one searched in their length or first byte: those are
// told apart without a call.
bool sameTag(std::string_view tag, std::string_view wanted) noexcept {
  return tag.size() == wanted.size() &&
         (tag.empty() || (tag[0] == wanted[0] && tag.substr(1) == wanted.substr(1)));
}

// Calls `keep` with each element below `start` whose tag is `tag`, in document order.
template <typename Keep>
void eachTagged(const Node& start, std::string_view tag, Keep keep) {
  if (!start.isElement()) {
    return;
  }
  // Nodes are stored in document order, so the subtree is one contiguous run.
  const Node* end = &start + start.subtreeSize();
  for (const Node* at = &start + 1; at != end; ++at) {
    if (at->isElement() && sameTag(at->tag(), tag)) {
      keep(at);
    }
  }
}

}  // namespace

std::vector<const Node*> searchByTag(const Node& start, std::string_view tag) {
  std::vector<const Node*> found;
  eachTagged(start, tag, [&found](const Node* node) { found.push_back(node); });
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

constexpr std::size_t kNone = SIZE_MAX;
// Forms kept when the page is small: reuse then never depends on the page's size.
constexpr std::size_t kMinFormBudget = std::size_t{1} << 20;

// The pass over all rules. Rules that ask the same search share it; each candidate's markup
// form is built once and kept for the lines that print it again (under another rule or
// another enclosing context), as long as the forms kept stay within the budget; past it a
// form is built again for each line. Once writing to standard output has failed, lines are
// no longer built; the walk goes on, storing as before.
class Pass {
 public:
  Pass(Entry& entry, const Node& root, const PassOptions& options);
  void run();

 private:
  void runRule(std::size_t i);
  const std::vector<Tagged>& found(std::size_t search);
  const CandidateSet& candidates(std::size_t set);
  void inspect(const Descriptor& rule, const Candidate& candidate, std::size_t search,
               PendingStore& store);
  void matchInnerText(const Descriptor& rule, const Node& candidate, std::string_view label,
                      PendingStore& store);
  void printFound(const Descriptor& rule, const Candidate& candidate, std::size_t search);
  std::string_view markupOf(TagSearch& search, const Candidate& candidate);
  void release(std::size_t rule);

  Entry& entry_;
  const Node& root_;
  PassCounts counts_;
  PassCounts* counts_out_;
  std::optional<std::size_t> budget_;
  std::vector<TagSearch> searches_;
  std::vector<CandidateSet> sets_;
  std::vector<std::size_t> context_of_;  // per rule: its context search
  std::vector<std::size_t> set_of_;      // per rule: its candidates, kNone when none print
  page::Arena forms_;                    // the markup forms kept
  std::size_t kept_bytes_ = 0;
  std::string record_;
  std::string markup_;
  std::string text_;
};

Pass::Pass(Entry& entry, const Node& root, const PassOptions& options)
    : entry_(entry), root_(root), counts_out_(options.counts), budget_(options.form_budget) {
  // The rules' tags and attributes do not change during the pass (only `content` does), so
  // which rules share a search is known before the first one runs.
  std::map<std::string_view, std::size_t> by_tag;
  std::map<std::pair<std::size_t, std::string_view>, std::size_t> by_set;
  auto searchFor = [&](std::string_view tag, std::size_t rule) {
    auto [at, added] = by_tag.try_emplace(tag, searches_.size());
    if (added) {
      searches_.push_back(TagSearch{std::string(tag), rule, false, {}, {}});
    }
    searches_[at->second].last_rule = rule;
    return at->second;
  };
  const std::size_t count = entry_.desc.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Descriptor& rule = entry_.desc[i];
    context_of_.push_back(searchFor(rule.html_context_tag, i));
    if (rule.attrs.empty() && rule.contains_string.empty()) {
      set_of_.push_back(kNone);
      continue;
    }
    std::size_t search = searchFor(rule.html_tag, i);
    auto [at, added] = by_set.try_emplace({search, rule.attrs}, sets_.size());
    if (added) {
      sets_.push_back(CandidateSet{search, rule.attrs, i, false, {}});
    }
    sets_[at->second].last_rule = i;
    set_of_.push_back(at->second);
  }
}

void Pass::run() {
  for (std::size_t i = 0; i < context_of_.size(); ++i) {
    runRule(i);
    release(i);
  }
  if (counts_out_ != nullptr) {
    *counts_out_ = counts_;
  }
}

void Pass::runRule(std::size_t i) {
  if (!support::outputFailed()) {
    record_.clear();
    appendRecord(record_, entry_.desc[i]);
    support::print({"descriptor ", std::to_string(i), " content: ", record_});
  }
  const std::vector<Tagged>& contexts = found(context_of_[i]);
  if (contexts.empty() || set_of_[i] == kNone) {
    return;
  }
  // Every candidate lies below the root, and those below one context form a contiguous run
  // of this document-order list; nested contexts then cost no rescan of their subtrees. The
  // contexts come in document order too, so each run starts at or after the one before.
  const CandidateSet& set = candidates(set_of_[i]);
  Descriptor& rule = entry_.desc[i];
  PendingStore store;
  auto first = set.list.begin();
  for (const Tagged& context : contexts) {
    while (first != set.list.end() && first->node <= context.node) {
      ++first;
    }
    for (auto at = first; at != set.list.end() && at->node < context.end; ++at) {
      inspect(rule, *at, set.search, store);
    }
  }
  store.storeInto(rule.content);
}

const std::vector<Tagged>& Pass::found(std::size_t search) {
  TagSearch& entry = searches_[search];
  if (!entry.done) {
    eachTagged(root_, entry.tag, [&entry](const Node* node) {
      entry.found.push_back(Tagged{node, node + node->subtreeSize()});
    });
    entry.done = true;
  }
  return entry.found;
}

const CandidateSet& Pass::candidates(std::size_t set) {
  CandidateSet& entry = sets_[set];
  if (!entry.done) {
    const std::vector<Tagged>& all = found(entry.search);
    for (std::size_t at = 0; at < all.size(); ++at) {
      const Node* node = all[at].node;
      std::string_view value;
      if (!entry.attrs.empty()) {
        const page::AttrTable* table = node->attrs();
        const page::Attr* attr = table != nullptr ? table->find(entry.attrs) : nullptr;
        if (attr == nullptr) {
          continue;  // prints nothing for this rule
        }
        value = attr->value;
      }
      entry.list.push_back(Candidate{node, value, static_cast<std::uint32_t>(at)});
    }
    entry.done = true;
  }
  return entry;
}

void Pass::inspect(const Descriptor& rule, const Candidate& candidate, std::size_t search,
                   PendingStore& store) {
  if (!rule.attrs.empty()) {
    printFound(rule, candidate, search);
    support::print({"value: ", candidate.value});
    if (!rule.contains_string.empty()) {
      matchInnerText(rule, *candidate.node, " and string(innerText): ", store);
    } else {
      store.keepValue(candidate.value);
    }
  } else {
    matchInnerText(rule, *candidate.node, " string(innerText): ", store);
  }
}

// Prints the candidate's inner text after `label`; on a match prints "PATTERN MATCH" and
// keeps the text as the rule's value.
void Pass::matchInnerText(const Descriptor& rule, const Node& candidate, std::string_view label,
                          PendingStore& store) {
  text_.clear();
  // The text is needed for the test either way; print does nothing once output has failed.
  appendInnerText(text_, candidate);
  support::print({label, text_});
  if (containsText(text_, rule.contains_string)) {
    support::print("PATTERN MATCH");
    store.keepText(text_);
  }
}

void Pass::printFound(const Descriptor& rule, const Candidate& candidate, std::size_t search) {
  TagSearch& tags = searches_[search];
  if (tags.forms.empty()) {
    tags.forms.resize(tags.found.size());
  }
  if (!support::outputFailed()) {
    support::print({"found key [", rule.attrs, "] in : ", markupOf(tags, candidate)});
    return;
  }
  // Nobody reads the line, but building the form could have met the nesting limit: a node
  // that could reach it is walked through the writer's frames once. A form kept or walked
  // before was written at this same depth.
  std::string_view& form = tags.forms[candidate.at];
  if (form.data() == nullptr &&
      static_cast<std::size_t>(support::depth()) + candidate.node->subtreeSize() >=
          static_cast<std::size_t>(support::kMaxDepth)) {
    walkMarkup(*candidate.node);
    form = std::string_view("", 0);
  }
}

std::string_view Pass::markupOf(TagSearch& tags, const Candidate& candidate) {
  std::string_view& kept = tags.forms[candidate.at];
  if (!kept.empty()) {
    ++counts_.forms_reused;
    return kept;
  }
  markup_.clear();
  appendMarkup(markup_, *candidate.node);
  ++counts_.forms_built;
  counts_.markup_bytes_built += markup_.size();
  if (!budget_) {
    budget_ = std::max(treeBytes(root_), kMinFormBudget);
  }
  if (markup_.size() <= *budget_ - kept_bytes_) {
    kept = forms_.copy(markup_);
    kept_bytes_ += markup_.size();
    return kept;
  }
  return markup_;
}

void Pass::release(std::size_t rule) {
  for (TagSearch& search : searches_) {
    if (search.last_rule == rule) {
      std::vector<Tagged>().swap(search.found);
      std::vector<std::string_view>().swap(search.forms);
    }
  }
  for (CandidateSet& set : sets_) {
    if (set.last_rule == rule) {
      std::vector<Candidate>().swap(set.list);
    }
  }
}

void runRules(Entry& entry, const Node& root, const PassOptions& options) {
  Pass pass(entry, root, options);
  pass.run();
}

}  // namespace

}  // namespace scrap
