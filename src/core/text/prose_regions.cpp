/*
 * Parses Markdown with cmark-gfm and its table extension, then turns the line and column positions
 * of the blocks into byte ranges. block_regions() indexes the line starts, walks the block tree
 * and sorts the blocks into prose and verbatim; afterwards it orders the prose and drops overlaps.
 * prose_regions() returns just the prose part.
 */
#include "core/text/prose_regions.hpp"

#include <algorithm>
#include <cstring>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

namespace zazuv::text {

namespace {

// Line starts: line 1 at 0, and after every LF and every CR not followed by LF.
std::vector<std::size_t> line_starts(std::string_view text) {
  // Has to count lines as the parser does, because its line numbers index this table. "a\r\nb\rc"
  // gives 0, 3 and 5.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      starts.push_back(i + 1);
    }
  }
  return starts;
}

cmark_syntax_extension* table_extension() {
  // The extensions must be registered before the lookup can find one; the static does both once.
  static cmark_syntax_extension* ext = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return cmark_find_syntax_extension("table");
  }();
  return ext;
}

bool on_char_boundary(std::string_view text, std::size_t i) {
  return i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

BlockRegions block_regions(std::string_view text) {
  BlockRegions out;
  std::vector<Region>& regions = out.prose;
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  if (parser == nullptr) return out;
  if (cmark_syntax_extension* ext = table_extension()) cmark_parser_attach_syntax_extension(parser, ext);
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  if (doc == nullptr) return out;

  const std::vector<std::size_t> starts = line_starts(text);
  // Maps a 1-based line to its offset. A line past the last one gives the text size, so "end line
  // + 1" also works for a block that ends the text.
  auto line_start = [&](int line) -> std::size_t {
    if (line < 1) return 0;
    const auto l = static_cast<std::size_t>(line);
    return l <= starts.size() ? starts[l - 1] : text.size();
  };
  // Only blocks are walked: the inlines inside paragraphs, headings and
  // cells are never needed.
  std::vector<cmark_node*> pending{doc};
  while (!pending.empty()) {
    cmark_node* node = pending.back();
    pending.pop_back();
    const cmark_node_type type = cmark_node_get_type(node);
    if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
      // Whole lines are taken, so a region includes any quote or list markers in front of the
      // prose.
      const std::size_t s = line_start(cmark_node_get_start_line(node));
      const std::size_t e = line_start(cmark_node_get_end_line(node) + 1);
      if (s < e) regions.push_back({s, e});
      continue;
    }
    if (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK) {
      const std::size_t s = line_start(cmark_node_get_start_line(node));
      const std::size_t e = line_start(cmark_node_get_end_line(node) + 1);
      if (s < e) out.verbatim.push_back({s, e});
      continue;
    }
    // Table cells come from the extension, whose node types get their numbers at registration, so
    // the name is compared.
    if (std::strcmp(cmark_node_get_type_string(node), "table_cell") == 0) {
      const int sc = cmark_node_get_start_column(node);
      const int ec = cmark_node_get_end_column(node);
      if (sc < 1 || ec < 1) continue;
      // Columns count bytes from 1 and the end column is inclusive: columns 3 to 5 become offsets
      // 2 to 5, end exclusive.
      const std::size_t s = line_start(cmark_node_get_start_line(node)) + static_cast<std::size_t>(sc) - 1;
      const std::size_t e = line_start(cmark_node_get_end_line(node)) + static_cast<std::size_t>(ec);
      if (s < e && e <= text.size() && on_char_boundary(text, s) && on_char_boundary(text, e)) {
        regions.push_back({s, e});
      }
      continue;
    }
    // Other blocks, such as quotes, lists and tables, only contain the wanted ones, so their
    // children are queued.
    if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
      // Last child first, so that blocks come off the stack in text order.
      for (cmark_node* child = cmark_node_last_child(node); child != nullptr; child = cmark_node_previous(child)) {
        pending.push_back(child);
      }
    }
  }
  cmark_node_free(doc);

  std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
  std::vector<Region> kept;
  kept.reserve(regions.size());
  // A region that starts before the end of the last kept one is dropped: of 0-10, 4-6 and 10-12
  // the first and third remain.
  for (const Region& r : regions) {
    if (!kept.empty() && r.start < kept.back().end) continue;
    kept.push_back(r);
  }
  out.prose = std::move(kept);
  return out;
}

std::vector<Region> prose_regions(std::string_view text) { return block_regions(text).prose; }

}  // namespace zazuv::text
