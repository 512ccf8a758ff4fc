#pragma once
// The EPUB writer: an EPUB 3 package around the HTML writer's sections, one
// content document per title page, part, chapter and the notes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/export/compile_config.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_::epub {

// `modified`: the compile's UTC time, "%Y-%m-%dT%H:%M:%SZ".
Result<std::string> write_epub(const ExportBook& book, const CompilePreset& preset, std::string_view modified);

// The same document id gives the same identifier at every compile.
std::string book_uuid(std::string_view id);
std::string xhtml_page(std::string_view lang, std::string_view title, std::string_view body);
std::string manifest_item_line(std::string_view id, std::string_view href, std::string_view media_type,
                               std::string_view properties);

}  // namespace zazuv::export_::epub
