/*
 * Turns nested Sketch values into a page::Tree by replaying them, in depth-first order, as calls
 * on one TreeBuilder.
 */
#include "helpers/tree_build.hpp"

#include "page/tree/attr_table.hpp"

namespace testing_support {

namespace {

void add(page::TreeBuilder& builder, const Sketch& sketch) {
  // The builder gets views, so text and attributes are copied into its arena first, to outlive the
  // sketch.
  std::string_view text = builder.arena().copy(sketch.text);
  if (sketch.kind != page::NodeKind::Element) {
    builder.addLeaf(sketch.kind, text);
    return;
  }
  std::uint32_t index = builder.openElement(text);
  if (!sketch.attrs.empty()) {
    page::AttrTableBuilder table;
    for (const auto& [name, value] : sketch.attrs) {
      table.store(builder.arena().copy(name), builder.arena().copy(value));
    }
    builder.setAttrs(index, table.sorted());
  }
  // Children must be added between openElement() and closeElement() to land inside this element.
  for (const Sketch& child : sketch.children) {
    add(builder, child);
  }
  builder.closeElement(index);
}

}  // namespace

page::Tree buildTree(const std::vector<Sketch>& top) {
  page::TreeBuilder builder;
  for (const Sketch& sketch : top) {
    add(builder, sketch);
  }
  return builder.finish();
}

}  // namespace testing_support
