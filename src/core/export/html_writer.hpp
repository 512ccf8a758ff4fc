#pragma once
// The HTML writer: one self-contained XHTML-compatible document with the
// style sheet in its head and the pictures as data addresses. Its section
// renderers also fill the EPUB writer's content documents.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/export/compile_config.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_::html {

struct PictureSource {
  std::string src;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct HtmlContext {
  std::string file_name;
  bool epub = false;
  std::map<std::uint32_t, std::vector<std::pair<std::string, std::string>>> note_refs;
  std::map<std::string, PictureSource> pictures;
};

std::string write_book(const ExportBook& book, const CompilePreset& preset);

HtmlContext new_context(bool epub);
void add_picture_sources(HtmlContext& ctx, const ExportBook& book);

std::string title_page(const ExportBook& book);
std::string part_section(std::string_view title);
std::string chapter_section(const ExportBook& book, const Chapter& chapter, std::uint32_t number,
                            std::string_view link_prefix, HtmlContext& ctx);
std::string notes_section(const ExportBook& book, HtmlContext& ctx);
std::string style_sheet(const CompilePreset& preset, bool page_width, bool mark_rules);

void render_blocks(const std::vector<Block>& blocks, std::string_view link_prefix, HtmlContext& ctx,
                   std::string& out);
void render_inlines(const std::vector<Inline>& inlines, std::string_view link_prefix, HtmlContext& ctx,
                    std::string& out);

// The one escaping path of the HTML, EPUB and DOCX writers: "&", "<", ">"
// and the double quote become entities; control characters other than tab,
// line feed and carriage return, and U+FFFE, U+FFFF, are dropped.
std::string escape(std::string_view text);
std::string document_lang(std::string_view lang);
bool book_has_marks(const ExportBook& book);
std::vector<std::string> back_links(const std::vector<std::pair<std::string, std::string>>& refs);

std::string base64(std::string_view bytes);

}  // namespace zazuv::export_::html
