#include "helpers/tree_build.hpp"

#include "page/attr_table.hpp"

namespace testing_support {

namespace {

void add(page::TreeBuilder& builder, const Spec& spec) {
  std::string_view text = builder.arena().copy(spec.text);
  if (spec.kind != page::NodeKind::Element) {
    builder.addLeaf(spec.kind, text);
    return;
  }
  std::uint32_t index = builder.openElement(text);
  if (!spec.attrs.empty()) {
    page::AttrTableBuilder table;
    for (const auto& [name, value] : spec.attrs) {
      table.store(builder.arena().copy(name), builder.arena().copy(value));
    }
    builder.setAttrs(index, table.sorted());
  }
  for (const Spec& child : spec.children) {
    add(builder, child);
  }
  builder.closeElement(index);
}

}  // namespace

page::Tree buildTree(const std::vector<Spec>& top) {
  page::TreeBuilder builder;
  for (const Spec& spec : top) {
    add(builder, spec);
  }
  return builder.finish();
}

}  // namespace testing_support
