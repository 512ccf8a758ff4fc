#pragma once
// The DOCX writer: a WordprocessingML package holding the book as a
// manuscript, with footnotes, comments, tracked insertions and deletions,
// hyperlinks, inline pictures, running heads or page numbers and a small
// fixed set of styles.
//
// The package is written directly in its final form: picture parts carry
// the extension of their real format, tracked-change ids follow the comment
// ids (those in footnotes a million above), every drawing has its own id and
// name, no placeholder dates are written, and a document without comments
// has no comment parts.

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "core/export/compile_config.hpp"
#include "core/export/export_book.hpp"

namespace zazuv::export_::docx {

Result<std::string> write_book(const ExportBook& book, const CompilePreset& preset);

// Width and height in twips.
std::pair<std::uint32_t, std::uint32_t> page_size_twips(PageSize page);
// The text area in points.
std::pair<double, double> text_area_points(PageSize page);

}  // namespace zazuv::export_::docx
