#pragma once
// The export document: the one representation of a book from which every
// writer produces its format.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zazuv::export_ {

struct Inline {
  enum class Kind : std::uint8_t { text, emph, strong, strike, code, link, br, note, ins, del, comment };
  Kind kind = Kind::text;
  std::string v;      // text, code
  std::string url;    // link
  std::string title;  // link
  bool auto_ = false;  // link written between "<" and ">"
  std::vector<Inline> c;  // emph, strong, strike, link, ins, del, comment
  std::string id;        // note
  std::uint32_t n = 0;   // note number; comment id
  bool sub = false;      // del: the old half of a substitution
  std::string text;      // comment text

  static Inline of_text(std::string v) {
    Inline i;
    i.v = std::move(v);
    return i;
  }
  static Inline wrap(Kind k, std::vector<Inline> c) {
    Inline i;
    i.kind = k;
    i.c = std::move(c);
    return i;
  }
};

struct Block {
  enum class Kind : std::uint8_t { para, heading, quote, list, code_block, scene_break, image };
  Kind kind = Kind::para;
  std::vector<Inline> c;                   // para, heading
  std::uint8_t level = 1;                  // heading
  std::vector<Block> blocks;               // quote
  bool ordered = false;                    // list
  std::uint32_t start = 1;                 // list
  std::vector<std::vector<Block>> items;   // list
  std::string v;                           // code_block
  std::string src, alt, title;             // image
  std::optional<std::string> asset;        // image: project-relative picture path
};

struct Scene {
  std::string id;
  std::vector<Block> blocks;
};

struct Chapter {
  std::optional<std::string> title;
  std::vector<Scene> scenes;
};

struct Division {
  bool is_part = false;
  std::string title;  // a part's title
  std::vector<Chapter> chapters;  // one for a chapter division
};

struct Note {
  std::string id;
  std::uint32_t n = 0;
  std::vector<Block> blocks;
};

struct ExportImage {
  std::string file;
  std::string mime;
  std::string bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ExportBook {
  std::string id;
  std::string title;
  std::optional<std::string> author;
  std::string lang;
  bool title_page = true;
  std::uint8_t chapter_level = 1;
  std::vector<Division> divisions;
  std::vector<Note> notes;
  std::uint32_t docs = 0;
  std::uint32_t excluded = 0;
  std::uint32_t images = 0;
  std::uint32_t images_skipped = 0;
  std::vector<std::string> dropped;
  std::map<std::string, ExportImage> image_table;  // by asset path
};

// A chapter in reading order with the title of the part it opens.
struct ChapterRef {
  const Chapter* chapter;
  std::optional<std::string> part_title;
};
std::vector<ChapterRef> chapters_in_order(const ExportBook& book);

// Plain text of inlines and blocks, for captions, notes left over and the
// like.
std::string plain_text(const std::vector<Inline>& inlines, bool skip_auto_links);
std::string plain_text(const std::vector<Block>& blocks);

// The display size of a picture in points: 150 pixels per inch, at most
// the width, at most 0.6 of the page height.
std::pair<double, double> picture_box(std::uint32_t width_px, std::uint32_t height_px, double max_width,
                                      double page_height);

// Review comments inside notes, nested ones included; the main text is not
// counted.
std::uint32_t count_note_comments(const ExportBook& book);

// Visits every block of the book, nested ones included.
template <class F>
void for_each_block(std::vector<Block>& blocks, F&& f) {
  for (Block& b : blocks) {
    f(b);
    for_each_block(b.blocks, f);
    for (auto& item : b.items) for_each_block(item, f);
  }
}

}  // namespace zazuv::export_

namespace zazuv::ir {

// Comment counts at any depth. A note reference is not followed.
std::uint32_t sum_inline_comments(const std::vector<export_::Inline>& inlines, std::uint32_t total);
std::uint32_t sum_block_comments(const std::vector<export_::Block>& blocks, std::uint32_t total);
std::uint32_t count_comments_in_inlines(const std::vector<export_::Inline>& inlines);
std::uint32_t count_comments_in_blocks(const std::vector<export_::Block>& blocks);
std::uint32_t count_comments_in_list_items(const std::vector<std::vector<export_::Block>>& items);

// Adds the picture of an image block to `assets` when it has one that is not
// listed yet, keeping the order of first appearance.
void distinct_image_assets(std::vector<std::string>& assets, const export_::Block& block);

// Clears the picture of an image block whose picture was not kept and counts
// the block; an image block without a picture is counted too.
void drop_unloaded_image_assets(const std::vector<std::string>& kept, std::uint32_t& skipped,
                                export_::Block& block);

}  // namespace zazuv::ir
