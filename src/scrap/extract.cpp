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

// An element found by a search, and the end of its subtree (noted while the node is at hand),
// as offsets from the pass's root: the lists of a large page take half the memory of pointers.
struct Subtree {
  std::uint32_t node;
  std::uint32_t end;
};
// Offsets and subtree ends never exceed the tree's node count, and so never the tree's node
// limit.
static_assert(page::kMaxNodes <= UINT32_MAX, "a tree's node offsets and subtree ends fit 32 bits");

// A markup form kept in the pass's form store, by place; kNotKept while none is.
struct KeptForm {
  static constexpr std::uint32_t kNotKept = UINT32_MAX;
  std::uint32_t offset = kNotKept;
  std::uint32_t size = 0;
  bool kept() const noexcept { return offset != kNotKept; }
};

// One search by tag below the root, made once for every rule that asks it.
struct TagSearch {
  std::string tag;
  std::size_t last_rule = 0;  // no rule after this one asks it: released then
  bool done = false;
  std::vector<Subtree> found;
  // Parallel to `found` once a candidate of this tag is printed: its markup form.
  std::vector<KeptForm> kept_forms;
};

// The candidates that print something for a rule (with an attribute named, those carrying
// it), in two parallel lists: which element of the tag search, and the attribute value found.
struct CandidateSet {
  std::size_t search = 0;  // the tag search it comes from
  std::string attrs;
  std::size_t last_rule = 0;
  bool done = false;
  std::vector<std::uint32_t> found_index;  // in the tag search's `found`
  std::vector<std::string_view> values;
};

// About the page's size: the bytes of the tags, texts, attribute names and values below
// `root`. The markup forms kept for reuse stay within it, clamped to kMinFormBudget and
// kMaxFormBudget.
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
// At most this much, whatever the page: on a large page the store would otherwise add to the
// peak that the page and its tree set (a 1 GB page's forms are about 150 MB). The forms kept
// are the first built, so reuse fades gradually past it.
constexpr std::size_t kMaxFormBudget = std::size_t{16} << 20;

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
  const std::vector<Subtree>& found(std::size_t search_index);
  const CandidateSet& candidates(std::size_t set_index);
  void inspect(const Descriptor& rule, TagSearch& tags, std::uint32_t index, std::string_view value,
               PendingStore& store);
  void matchInnerText(const Descriptor& rule, const Node& candidate, std::string_view label,
                      PendingStore& store);
  void printFound(const Descriptor& rule, TagSearch& tags, std::uint32_t index);
  std::string_view markupOf(TagSearch& tags, std::uint32_t index);
  const Node& nodeAt(std::uint32_t offset) const noexcept { return *(&root_ + offset); }
  void release(std::size_t rule);

  Entry& entry_;
  const Node& root_;
  PassCounts counts_;
  PassCounts* counts_out_;
  support::Output& out_;
  std::optional<std::size_t> budget_;
  std::vector<TagSearch> searches_;
  std::vector<CandidateSet> sets_;
  std::vector<std::size_t> context_of_;  // per rule: its context search
  std::vector<std::size_t> set_of_;      // per rule: its candidates, kNone when none print
  std::string form_store_;               // the markup forms kept, one after another
  std::string record_;
  std::string markup_;
  std::string text_;
};

Pass::Pass(Entry& entry, const Node& root, const PassOptions& options)
    : entry_(entry),
      root_(root),
      counts_out_(options.counts),
      out_(options.output != nullptr ? *options.output : support::standardOutput()),
      budget_(options.form_budget) {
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
      sets_.push_back(CandidateSet{search, rule.attrs, i, false, {}, {}});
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
  if (!out_.failed()) {
    record_.clear();
    appendRecord(record_, entry_.desc[i]);
    out_.print({"descriptor ", std::to_string(i), " content: ", record_});
  }
  const std::vector<Subtree>& contexts = found(context_of_[i]);
  if (contexts.empty() || set_of_[i] == kNone) {
    return;
  }
  // Every candidate lies below the root, and those below one context form a contiguous run
  // of this document-order list; nested contexts then cost no rescan of their subtrees. The
  // contexts come in document order too, so each run starts at or after the one before.
  const CandidateSet& set = candidates(set_of_[i]);
  TagSearch& tags = searches_[set.search];
  Descriptor& rule = entry_.desc[i];
  PendingStore store;
  const std::size_t count = set.found_index.size();
  std::size_t first = 0;
  for (const Subtree& context : contexts) {
    while (first != count && tags.found[set.found_index[first]].node <= context.node) {
      ++first;
    }
    for (std::size_t k = first; k != count && tags.found[set.found_index[k]].node < context.end;
         ++k) {
      inspect(rule, tags, set.found_index[k], set.values[k], store);
    }
  }
  store.storeInto(rule.content);
}

const std::vector<Subtree>& Pass::found(std::size_t search_index) {
  TagSearch& search = searches_[search_index];
  if (!search.done) {
    eachTagged(root_, search.tag, [this, &search](const Node* node) {
      const auto offset = static_cast<std::uint32_t>(node - &root_);
      search.found.push_back(Subtree{offset, offset + node->subtreeSize()});
    });
    search.done = true;
  }
  return search.found;
}

const CandidateSet& Pass::candidates(std::size_t set_index) {
  CandidateSet& set = sets_[set_index];
  if (!set.done) {
    const std::vector<Subtree>& all = found(set.search);
    set.found_index.reserve(all.size());
    set.values.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Node* node = &nodeAt(all[i].node);
      std::string_view value;
      if (!set.attrs.empty()) {
        const page::AttrTable* table = node->attrs();
        const page::Attr* attr = table != nullptr ? table->find(set.attrs) : nullptr;
        if (attr == nullptr) {
          continue;  // prints nothing for this rule
        }
        value = attr->value;
      }
      set.found_index.push_back(static_cast<std::uint32_t>(i));
      set.values.push_back(value);
    }
    set.done = true;
  }
  return set;
}

void Pass::inspect(const Descriptor& rule, TagSearch& tags, std::uint32_t index,
                   std::string_view value, PendingStore& store) {
  const Node& candidate = nodeAt(tags.found[index].node);
  if (!rule.attrs.empty()) {
    printFound(rule, tags, index);
    out_.print({"value: ", value});
    if (!rule.contains_string.empty()) {
      matchInnerText(rule, candidate, " and string(innerText): ", store);
    } else {
      store.keepValue(value);
    }
  } else {
    matchInnerText(rule, candidate, " string(innerText): ", store);
  }
}

// Prints the candidate's inner text after `label`; on a match prints "PATTERN MATCH" and
// keeps the text as the rule's value.
void Pass::matchInnerText(const Descriptor& rule, const Node& candidate, std::string_view label,
                          PendingStore& store) {
  text_.clear();
  // The text is needed for the test either way; print does nothing once output has failed.
  appendInnerText(text_, candidate);
  out_.print({label, text_});
  if (containsText(text_, rule.contains_string)) {
    out_.print("PATTERN MATCH");
    store.keepText(text_);
  }
}

// Once output has failed nobody reads the line, and building its form could not stop the run
// (main.cpp checks that the writer never meets the nesting limit): nothing is built then.
void Pass::printFound(const Descriptor& rule, TagSearch& tags, std::uint32_t index) {
  if (!out_.failed()) {
    out_.print({"found key [", rule.attrs, "] in : ", markupOf(tags, index)});
  }
}

std::string_view Pass::markupOf(TagSearch& tags, std::uint32_t index) {
  if (tags.kept_forms.empty()) {
    tags.kept_forms.resize(tags.found.size());
  }
  KeptForm& kept = tags.kept_forms[index];
  if (kept.kept()) {
    ++counts_.forms_reused;
    return std::string_view(form_store_).substr(kept.offset, kept.size);
  }
  markup_.clear();
  appendMarkup(markup_, nodeAt(tags.found[index].node));
  ++counts_.forms_built;
  counts_.markup_bytes_built += markup_.size();
  if (!budget_) {
    budget_ = std::clamp(treeBytes(root_), kMinFormBudget, kMaxFormBudget);
  }
  // Offsets into the store stay below kNotKept.
  const std::size_t budget = std::min<std::size_t>(*budget_, KeptForm::kNotKept);
  if (markup_.size() <= budget - form_store_.size()) {
    if (form_store_.capacity() < budget) {
      form_store_.reserve(budget);  // one block: never copied while it grows, never past budget
    }
    kept.offset = static_cast<std::uint32_t>(form_store_.size());
    kept.size = static_cast<std::uint32_t>(markup_.size());
    form_store_ += markup_;
  }
  return markup_;
}

void Pass::release(std::size_t rule) {
  for (TagSearch& search : searches_) {
    if (search.last_rule == rule) {
      std::vector<Subtree>().swap(search.found);
      std::vector<KeptForm>().swap(search.kept_forms);
    }
  }
  for (CandidateSet& set : sets_) {
    if (set.last_rule == rule) {
      std::vector<std::uint32_t>().swap(set.found_index);
      std::vector<std::string_view>().swap(set.values);
    }
  }
}

}  // namespace

Entry getEntryFromHtml(Entry& entry, const Node& root, const PassOptions& options) {
  support::Frame frame{"getEntryFromHtml"};
  Pass(entry, root, options).run();
  return entry;
}

Entry getEntryFromHtml(Entry& entry, const Node& root) {
  return getEntryFromHtml(entry, root, PassOptions{});
}

}  // namespace scrap
