#include "page/tree/node.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "support/failure.hpp"

namespace page {

static_assert(sizeof(Node) == sizeof(void*) + 8, "a node is a pointer and two 32-bit fields");

namespace {
constexpr std::size_t kFirstBlockSize = 512;
constexpr std::size_t kMaxBlockSize = 64 * 1024;
}  // namespace

void* Arena::allocate(std::size_t size, std::size_t align) {
  // Bytes to skip to reach the alignment: an address that leaves 5 modulo 8 needs 3. The outer
  // modulo turns a full step of 8 into 0 when the address is already aligned.
  std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(cursor_) % align) % align;
  if (cursor_ == nullptr || pad + size > left_) {
    std::size_t block = next_block_ == 0 ? kFirstBlockSize : next_block_;
    // With a 512-byte block, size plus alignment above 128 goes to its own block. Anything smaller
    // is sure to fit a fresh shared block, padding included, so no second check follows.
    if (size + align > block / 4) {
      // Large pieces get a block of their own, so the current block is not wasted.
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size + align));
      reserved_ += size + align;
      char* base = blocks_.back().get();
      std::size_t own_pad = (align - reinterpret_cast<std::uintptr_t>(base) % align) % align;
      return base + own_pad;
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    reserved_ += block;
    next_block_ = std::min(block * 2, kMaxBlockSize);
    cursor_ = blocks_.back().get();
    left_ = block;
    pad = (align - reinterpret_cast<std::uintptr_t>(cursor_) % align) % align;
  }
  char* at = cursor_ + pad;
  cursor_ = at + size;
  left_ -= pad + size;
  return at;
}

std::string_view Arena::copy(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  char* at = static_cast<char*>(allocate(bytes.size(), 1));
  std::memcpy(at, bytes.data(), bytes.size());
  return {at, bytes.size()};
}

NodeStore::~NodeStore() {
  std::free(nodes_);
}

void NodeStore::swap(NodeStore& other) noexcept {
  std::swap(nodes_, other.nodes_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

void NodeStore::reserve(std::size_t count) {
  if (count > capacity_) {
    resizeStorage(count);
  }
}

void NodeStore::trim() {
  if (capacity_ > size_) {
    resizeStorage(size_);
  }
}

void NodeStore::resizeStorage(std::size_t count) {
  if (count == 0) {
    std::free(nodes_);
    nodes_ = nullptr;
    capacity_ = 0;
    return;
  }
  if (count > SIZE_MAX / sizeof(Node)) {
    support::outOfMemory();
  }
  nodes_ = static_cast<Node*>(support::reallocOrStop(nodes_, count * sizeof(Node)));
  capacity_ = count;
}

TreeBuilder::TreeBuilder() {
  openElement("document");
}

// A node keeps its text length in 32 bits and its subtree size in 29, which keeps it at two
// words. A page that needs more is refused by name: memory may well be free.
void TreeBuilder::push(NodeKind kind, std::string_view text) {
  if (text.size() > UINT32_MAX) [[unlikely]] {
    throw support::Failure(support::FailureKind::InvalidValue,
                           std::string("page too large: a ") +
                               (kind == NodeKind::Element ? "tag" : "text") + " of " +
                               std::to_string(text.size()) + " bytes, over the limit of " +
                               std::to_string(UINT32_MAX));
  }
  if (tree_.nodes_.size() >= kMaxNodes) [[unlikely]] {
    throw support::Failure(support::FailureKind::InvalidValue,
                           "page too large: more than " + std::to_string(kMaxNodes) + " nodes");
  }
  Node node;
  node.data_ = text.data();
  node.size_ = static_cast<std::uint32_t>(text.size());
  node.meta_ = (static_cast<std::uint32_t>(kind) << Node::kKindShift) | 1U;
  tree_.nodes_.push_back(node);
}

std::uint32_t TreeBuilder::openElement(std::string_view tag) {
  push(NodeKind::Element, tag);
  return static_cast<std::uint32_t>(tree_.nodes_.size() - 1);
}

void TreeBuilder::setAttrs(std::uint32_t index, std::span<const Attr> attrs) {
  if (attrs.empty()) {
    return;
  }
  auto* items = static_cast<Attr*>(arena().allocate(attrs.size() * sizeof(Attr), alignof(Attr)));
  std::uninitialized_copy(attrs.begin(), attrs.end(), items);
  Node& node = tree_.nodes_[index];
  // The tag pointer must be read through bytes() before data_ and the table bit change, since that
  // bit decides how data_ is interpreted. The tag length stays in size_.
  auto* tagged = new (arena().allocate(sizeof(Node::Tagged), alignof(Node::Tagged)))
      Node::Tagged{node.bytes(), AttrTable(items, static_cast<std::uint32_t>(attrs.size()))};
  node.data_ = tagged;
  node.meta_ |= Node::kTableBit;
}

void TreeBuilder::closeElement(std::uint32_t index) {
  Node& node = tree_.nodes_[index];
  // Every node from the element to the current end belongs to it: closing index 3 with 7 nodes
  // stored gives 4. Inner elements must therefore be closed before later siblings are added.
  auto size = static_cast<std::uint32_t>(tree_.nodes_.size() - index);
  node.meta_ = (node.meta_ & ~Node::kSizeMask) | size;
}

void TreeBuilder::addLeaf(NodeKind kind, std::string_view text) {
  push(kind, text);
}

Tree TreeBuilder::finish() {
  closeElement(0);
  tree_.nodes_.trim();
  const Node& document = tree_.nodes_[0];
  auto children = document.children();
  if (!children.empty() && std::next(children.begin()) == children.end()) {
    // A sole child directly follows the wrapper, so its index is 1; with none or several, the root
    // stays the wrapper at 0.
    tree_.root_ = 1;
  }
  return std::move(tree_);
}

}  // namespace page
