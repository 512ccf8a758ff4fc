// Reads arbitrary bytes as a collections file. A file that reads must write
// back (as whole list items) to the same entries, and a line edit of it must
// never lose or invent an item.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/collections/collections_file.hpp"

namespace {

using namespace zazuv;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n--- text ---\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check(std::string_view text) {
  auto doc = collections::parse_document(text, true);
  if (!doc) return;
  const std::string fresh = collections::render_items(*doc, "\n");
  auto back = collections::parse_document(fresh, true);
  if (!back) fail("the rewritten list does not read", fresh);
  if (!collections::same_entries(*doc, *back)) fail("the rewritten list reads differently", fresh);
  if (doc->entries.empty()) return;
  CollectionsDocument changed = *doc;
  if (auto* sc = std::get_if<StoredCollection>(&changed.entries[0])) sc->current.name += "x";
  auto edited = collections::edit_in_place(text, changed, CollectionsChange::replace, 0, "\n");
  if (!edited) return;
  auto read = collections::parse_document(*edited, true);
  if (read && read->entries.size() != changed.entries.size()) fail("a line edit changed the number of items", *edited);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
