#pragma once
// Building the export document from the compile input: each document's
// Markdown is parsed (CommonMark with strikethrough, bare web addresses and
// footnotes) and converted into scenes of blocks and inlines.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/export/compile_input.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_ {

using BookProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// Never fails; the pictures are collected afterwards.
ExportBook build_book(const CompileInput& input, bool title_page, const BookProgress& progress);

// Keeps tab, line feed and carriage return; vertical tab and form feed
// become blanks; other control characters and U+FFFE, U+FFFF go.
std::string sanitize_text(std::string_view text);

// A line holding an HTML comment outside fenced code gets a backslash, so
// that the comment stays visible text.
std::string escape_html_comments(std::string_view text);

}  // namespace zazuv::export_

namespace zazuv::ir {

// One chapter of the compile tree as an export chapter: its title copied,
// each of its documents, in order, made a scene by `scene_of(id)`.
template <class SceneOf>
export_::Chapter map_chapter(const export_::CompileGroup& group, SceneOf&& scene_of) {
  export_::Chapter chapter{group.title, {}};
  chapter.scenes.reserve(group.ids.size());
  for (const std::string& id : group.ids) chapter.scenes.push_back(scene_of(id));
  return chapter;
}

}  // namespace zazuv::ir
