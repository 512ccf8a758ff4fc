// Arbitrary bytes through the element pre-check and, when it lets them
// through, the HTML parser into the page tree. The tree's links must agree
// (every child's parent, first/last and sibling links), and nothing may take
// long: the pre-check is what keeps the parser's time in bounds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/clip/dom.hpp"
#include "core/clip/element_precheck.hpp"

using namespace zazuv::clip;

namespace {

void check_links(const Node* n) {
  const Node* prev = nullptr;
  for (const Node* k = n->first; k != nullptr; k = k->next) {
    if (k->parent != n || k->prev != prev) std::abort();
    prev = k;
  }
  if (n->last != prev) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  if (!precheck_elements(html)) return 0;
  auto doc = parse_html(html, kMaxOpeningTags);
  if (!doc) return 0;
  check_links(doc->root());
  std::size_t elements = 0;
  for (Node* n = doc->root()->first; n != nullptr; n = next_node(n, doc->root())) {
    check_links(n);
    if (n->kind == NodeKind::element) ++elements;
  }
  if (elements != doc->element_count()) std::abort();
  return 0;
}
