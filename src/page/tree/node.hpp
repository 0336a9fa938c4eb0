#pragma once
// The document tree. A `Tree` owns all nodes in one array laid out in document order
// (pre-order): an element's children follow it directly, and each node knows the size of
// its subtree, so the next sibling is `this + subtree`. Texts, tags, names and values are
// views: into the page bytes where they need no change (the caller keeps the page alive as
// long as the tree), else into the tree's own byte arena. A finished tree never changes, so
// `const Node*` references into it stay valid for its lifetime.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "page/tree/attr_table.hpp"

namespace page {

enum class NodeKind : std::uint8_t { Element, Text, Comment, Cdata };

// The most nodes a tree holds: a node keeps its subtree size in 29 bits.
inline constexpr std::uint32_t kMaxNodes = (1U << 29) - 1;

class Node {
 public:
  NodeKind kind() const noexcept { return static_cast<NodeKind>(meta_ >> kKindShift); }
  bool isElement() const noexcept { return kind() == NodeKind::Element; }
  // Tag of an element (ASCII letters in lower case) or the text of any other node.
  std::string_view tag() const noexcept { return {bytes(), size_}; }
  std::string_view text() const noexcept { return {bytes(), size_}; }
  // The attribute table, or nullptr when the start tag carried no attribute.
  const AttrTable* attrs() const noexcept { return hasTable() ? &tagged()->attrs : nullptr; }
  // Number of nodes in this subtree, this one included.
  std::uint32_t subtreeSize() const noexcept { return meta_ & kSizeMask; }
  bool hasChildren() const noexcept { return subtreeSize() > 1; }

  class ChildIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = const Node*;
    using reference = const Node&;
    ChildIterator() = default;
    explicit ChildIterator(const Node* at) : at_(at) {}
    const Node& operator*() const noexcept { return *at_; }
    const Node* operator->() const noexcept { return at_; }
    ChildIterator& operator++() noexcept {
      at_ += at_->subtreeSize();
      return *this;
    }
    ChildIterator operator++(int) noexcept {
      ChildIterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const ChildIterator&) const = default;

   private:
    const Node* at_ = nullptr;
  };
  struct ChildRange {
    const Node* first;
    const Node* last;
    ChildIterator begin() const noexcept { return ChildIterator(first); }
    ChildIterator end() const noexcept { return ChildIterator(last); }
    bool empty() const noexcept { return first == last; }
  };
  // The children in order.
  ChildRange children() const noexcept { return {this + 1, this + subtreeSize()}; }

 private:
  friend class TreeBuilder;
  // An element with attributes points at this record, kept in the tree's arena, instead of
  // at its tag: most nodes have no table, and leaving its pointer out of every node keeps
  // nodes at two words.
  struct Tagged {
    const char* tag;
    AttrTable attrs;
  };
  static constexpr int kKindShift = 30;
  static constexpr std::uint32_t kSizeMask = kMaxNodes;
  static constexpr std::uint32_t kTableBit = kSizeMask + 1;

  bool hasTable() const noexcept { return (meta_ & kTableBit) != 0; }
  const Tagged* tagged() const noexcept { return static_cast<const Tagged*>(data_); }
  const char* bytes() const noexcept {
    return hasTable() ? tagged()->tag : static_cast<const char*>(data_);
  }

  const void* data_ = nullptr;  // the bytes of tag or text, or the Tagged record
  std::uint32_t size_ = 0;      // length of tag or text
  std::uint32_t meta_ = 0;      // kind in the top two bits, the table bit, subtree size below
};

// The node array of a tree. It grows and is trimmed with realloc, which moves a large block
// by remapping its pages: neither a growth step nor the trim at the end copies the nodes, so
// they are never held twice.
class NodeStore {
 public:
  static_assert(std::is_trivially_copyable_v<Node>, "nodes are moved as raw bytes");

  NodeStore() = default;
  NodeStore(NodeStore&& other) noexcept { swap(other); }
  NodeStore& operator=(NodeStore&& other) noexcept {
    NodeStore gone(std::move(other));
    swap(gone);
    return *this;
  }
  ~NodeStore();

  // The first node, or nullptr while there is none.
  Node* data() noexcept { return nodes_; }
  const Node* data() const noexcept { return nodes_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  Node& operator[](std::size_t index) noexcept { return nodes_[index]; }
  // Room for at least `count` nodes.
  void reserve(std::size_t count);
  void push_back(const Node& node) {
    if (size_ == capacity_) [[unlikely]] {
      reserve(capacity_ < 8 ? 16 : capacity_ * 2);
    }
    nodes_[size_++] = node;
  }
  // Gives back the room beyond the last node.
  void trim();

 private:
  void swap(NodeStore& other) noexcept;
  void resizeStorage(std::size_t count);

  Node* nodes_ = nullptr;  // owned, from malloc
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Stable storage for bytes and attribute tables: memory comes in blocks that never move, and
// all of it is released at once with the tree. Blocks start small and double up to a cap, so
// a small page does not pay for a big block.
class Arena {
 public:
  Arena() = default;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;
  // Uninitialised storage of `size` bytes aligned for any of the tree's records.
  void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t));
  std::string_view copy(std::string_view bytes);
  // Bytes allocated from the system so far (for memory measurements).
  std::size_t reserved() const noexcept {
    return reserved_ + blocks_.capacity() * sizeof(blocks_[0]);
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
  std::size_t next_block_ = 0;  // size of the next shared block; 0 before the first
};

class Tree {
 public:
  Tree() = default;
  Tree(Tree&&) noexcept = default;
  Tree& operator=(Tree&&) noexcept = default;

  // The root: the "document" wrapper, or its only child when it has exactly one.
  const Node* root() const noexcept { return nodes_.data() + root_; }
  // The "document" wrapper element itself.
  const Node* document() const noexcept { return nodes_.data(); }
  std::size_t nodeCount() const noexcept { return nodes_.size(); }
  // Bytes the tree has taken from the heap (node storage and arena, block bookkeeping
  // included).
  std::size_t memoryUsed() const noexcept {
    return nodes_.capacity() * sizeof(Node) + arena_.reserved();
  }

 private:
  friend class TreeBuilder;
  NodeStore nodes_;
  Arena arena_;
  std::uint32_t root_ = 0;
};

// Builds a tree in document order. The "document" wrapper element is opened on
// construction; finish() closes it, picks the root and trims the node storage to size. A
// node holds at most 4294967295 bytes of text or tag, and a tree at most 536870911 nodes:
// adding more raises an InvalidValue failure "page too large: ..." that names the limit.
class TreeBuilder {
 public:
  TreeBuilder();
  // Hint for the number of nodes to come, to size the node storage once.
  void reserve(std::size_t nodes) { tree_.nodes_.reserve(nodes); }

  // Opens an element; its children are the nodes added until closeElement(index).
  std::uint32_t openElement(std::string_view tag);
  // Gives the element at `index` an attribute table copied from `attrs` (slot order).
  void setAttrs(std::uint32_t index, std::span<const Attr> attrs);
  void closeElement(std::uint32_t index);
  void addLeaf(NodeKind kind, std::string_view text);

  Arena& arena() noexcept { return tree_.arena_; }
  Tree finish();

 private:
  void push(NodeKind kind, std::string_view text);
  Tree tree_;
};

}  // namespace page
