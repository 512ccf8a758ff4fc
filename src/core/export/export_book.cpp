#include "core/export/export_book.hpp"

#include <algorithm>

namespace zazuv::export_ {

std::vector<ChapterRef> chapters_in_order(const ExportBook& book) {
  std::vector<ChapterRef> out;
  for (const Division& d : book.divisions) {
    bool first = true;
    for (const Chapter& c : d.chapters) {
      ChapterRef r{&c, std::nullopt};
      if (d.is_part && first) r.part_title = d.title;
      first = false;
      out.push_back(r);
    }
  }
  return out;
}

namespace {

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

std::uint32_t comments_in(const std::vector<Inline>& inlines) {
  std::uint32_t n = 0;
  for (const Inline& i : inlines) n += (i.kind == Inline::Kind::comment ? 1 : 0) + comments_in(i.c);
  return n;
}

std::uint32_t comments_in(const std::vector<Block>& blocks) {
  std::uint32_t n = 0;
  for (const Block& b : blocks) {
    n += comments_in(b.c) + comments_in(b.blocks);
    for (const auto& item : b.items) n += comments_in(item);
  }
  return n;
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
  for (const Note& note : book.notes) n += comments_in(note.blocks);
  return n;
}

}  // namespace zazuv::export_
