/*
 * Walks the book tree to give chapters in reading order, plain text, picture sizes and lists, and
 * comment counts. The text and count walks are pairs of recursive functions: the block walk
 * descends through quotes and list items and hands paragraphs and headings to the inline walk.
 * Their switches name the kinds without a default, so a compiler can warn about an unhandled new
 * one.
 */
#include "core/export/export_book.hpp"

#include <algorithm>

namespace zazuv::export_ {

// The entries point into `book`, so it must outlive the result and its chapter vectors must not be
// resized meanwhile.
std::vector<ChapterRef> chapters_in_order(const ExportBook& book) {
  std::vector<ChapterRef> out;
  for (const Division& d : book.divisions) {
    bool first = true;
    for (const Chapter& c : d.chapters) {
      ChapterRef r{&c, std::nullopt};
      // A part "One" with chapters A and B gives A the title "One" and B none.
      if (d.is_part && first) r.part_title = d.title;
      first = false;
      out.push_back(r);
    }
  }
  return out;
}

namespace {

// Reads as if the tracked changes were accepted: inserted text stays, deleted text goes. A comment
// contributes the words it wraps, not its own `text`.
void inline_text(const std::vector<Inline>& inlines, bool skip_auto, std::string& out) {
  for (const Inline& i : inlines) {
    switch (i.kind) {
      case Inline::Kind::text:
      case Inline::Kind::code:
        out += i.v;
        break;
      case Inline::Kind::link:
        if (skip_auto && i.auto_) break;
        inline_text(i.c, skip_auto, out);
        break;
      case Inline::Kind::emph:
      case Inline::Kind::strong:
      case Inline::Kind::strike:
      case Inline::Kind::ins:
      case Inline::Kind::comment:
        inline_text(i.c, skip_auto, out);
        break;
      case Inline::Kind::br:
        out += '\n';
        break;
      case Inline::Kind::del:
      case Inline::Kind::note:
        break;
    }
  }
}

// Each block ends with a newline, even a picture, and each list item adds one more. A list with
// the single item "a" gives "a" and three newlines.
void block_text(const std::vector<Block>& blocks, std::string& out) {
  for (const Block& b : blocks) {
    switch (b.kind) {
      case Block::Kind::para:
      case Block::Kind::heading:
        inline_text(b.c, true, out);
        break;
      case Block::Kind::quote:
        block_text(b.blocks, out);
        break;
      case Block::Kind::list:
        for (const auto& item : b.items) {
          block_text(item, out);
          out += '\n';
        }
        break;
      case Block::Kind::code_block:
        out += b.v;
        break;
      case Block::Kind::scene_break:
      case Block::Kind::image:
        break;
    }
    out += '\n';
  }
}

}  // namespace

std::string plain_text(const std::vector<Inline>& inlines, bool skip_auto_links) {
  std::string out;
  inline_text(inlines, skip_auto_links, out);
  return out;
}

std::string plain_text(const std::vector<Block>& blocks) {
  std::string out;
  block_text(blocks, out);
  return out;
}

// The height cap comes second and can only shrink the width further, so both limits hold. For 1500
// by 3000 pixels, width limit 400 and page height 600: 720 points wide becomes 400, the height 800
// is cut to 360, and the width follows to 180.
std::pair<double, double> picture_box(std::uint32_t width_px, std::uint32_t height_px, double max_width,
                                      double page_height) {
  if (width_px == 0 || height_px == 0) return {0, 0};
  double w = width_px * 72.0 / 150.0;
  double ratio = static_cast<double>(height_px) / width_px;
  if (w > max_width) w = max_width;
  double h = w * ratio;
  double cap = 0.6 * page_height;
  if (h > cap) {
    h = cap;
    w = h / ratio;
  }
  return {w, h};
}

std::uint32_t count_note_comments(const ExportBook& book) {
  std::uint32_t n = 0;
  for (const Note& note : book.notes) n += ir::count_comments_in_blocks(note.blocks);
  return n;
}

}  // namespace zazuv::export_

namespace zazuv::ir {

using export_::Block;
using export_::Inline;

// A comment counts itself before its contents, so one nested in another gives 2. Deleted text is
// searched too, although plain_text leaves it out.
std::uint32_t sum_inline_comments(const std::vector<Inline>& inlines, std::uint32_t total) {
  for (const Inline& i : inlines) {
    switch (i.kind) {
      case Inline::Kind::comment:
        total = sum_inline_comments(i.c, total + 1);
        break;
      case Inline::Kind::emph:
      case Inline::Kind::strong:
      case Inline::Kind::strike:
      case Inline::Kind::link:
      case Inline::Kind::ins:
      case Inline::Kind::del:
        total = sum_inline_comments(i.c, total);
        break;
      case Inline::Kind::text:
      case Inline::Kind::code:
      case Inline::Kind::br:
      case Inline::Kind::note:
        break;
    }
  }
  return total;
}

std::uint32_t sum_block_comments(const std::vector<Block>& blocks, std::uint32_t total) {
  for (const Block& b : blocks) {
    switch (b.kind) {
      case Block::Kind::para:
      case Block::Kind::heading:
        total = sum_inline_comments(b.c, total);
        break;
      case Block::Kind::quote:
        total = sum_block_comments(b.blocks, total);
        break;
      case Block::Kind::list:
        for (const auto& item : b.items) total = sum_block_comments(item, total);
        break;
      case Block::Kind::code_block:
      case Block::Kind::scene_break:
      case Block::Kind::image:
        break;
    }
  }
  return total;
}

std::uint32_t count_comments_in_inlines(const std::vector<Inline>& inlines) {
  return sum_inline_comments(inlines, 0);
}

std::uint32_t count_comments_in_blocks(const std::vector<Block>& blocks) { return sum_block_comments(blocks, 0); }

std::uint32_t count_comments_in_list_items(const std::vector<std::vector<Block>>& items) {
  std::uint32_t total = 0;
  for (const auto& item : items) total = sum_block_comments(item, total);
  return total;
}

void distinct_image_assets(std::vector<std::string>& assets, const Block& block) {
  if (block.kind != Block::Kind::image || !block.asset) return;
  if (std::find(assets.begin(), assets.end(), *block.asset) == assets.end()) assets.push_back(*block.asset);
}

// Passing a cleared block again counts it again, so run this once per block for each counter.
void drop_unloaded_image_assets(const std::vector<std::string>& kept, std::uint32_t& skipped, Block& block) {
  if (block.kind != Block::Kind::image) return;
  if (block.asset && std::find(kept.begin(), kept.end(), *block.asset) != kept.end()) return;
  block.asset.reset();
  ++skipped;
}

}  // namespace zazuv::ir
