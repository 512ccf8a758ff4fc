#pragma once
// The PDF writer: the book handed to the typesetting engine as data (a
// fixed template, "/book.json" and the pictures), laid out and exported as
// PDF, then given this program's creator name and identifier.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "core/export/compile_config.hpp"
#include "core/export/export_book.hpp"
#include "core/export/pdf/engine.hpp"
#include "core/export/pdf/fonts.hpp"

namespace zazuv::pdf {

// The template's text (book.typ), carried in the program.
extern const char* const kBookTemplate;

inline constexpr std::string_view kFallbackFont = "Libertinus Serif";

struct PageGeometry {
  double width, height;     // millimetres
  double top, bottom, x;    // margins, millimetres
};
PageGeometry page_geometry(PageSize page);
std::pair<double, double> page_size_mm(PageSize page);
// The page less its margins, in points.
std::pair<double, double> text_area_pt(PageSize page);

// The engine's language code for a project language: its first part,
// lower-cased, when that is two or three ASCII letters; else "en".
std::string engine_lang(std::string_view lang);

// The book data: the export document's JSON form with notes by number,
// pictures placed, inlines prepared and `cfg` added.
json::Value book_json(const export_::ExportBook& book, const CompilePreset& preset, std::string_view family,
                      const FontSet& fonts);

// Gives every image node with a picture its file and width in points and
// drops the image nodes without one.
void place_images(json::Value& v, const export_::ExportBook& book, std::pair<double, double> text_area);

// Soft hyphens (when asked) in texts outside links, `first` on note
// references, comment texts removed, and script links made plain.
void prepare_inlines(json::Value& v, bool hyphenate, std::set<std::uint64_t>& seen);

std::string asset_path(std::string_view file);
std::vector<std::pair<std::string, std::string_view>> bundle_assets(
    const std::map<std::string, export_::ExportImage>& table);
std::string join_diagnostics(const std::vector<std::string>& messages);

struct Rendered {
  EngineAnswer answer;               // the engine's PDF and page count
  std::vector<std::string> missing;  // the preset's font, when the set lacks it
};

// The book data as the template reads it, path and JSON text: "/book.json"
// with each chapter replaced by the path of its own file ("/ch/{n}.json",
// numbered in book order), those files, and "/notes.json". A compile after
// an edit thus changes only the files of what was edited.
std::vector<std::pair<std::string, std::string>> data_files(json::Value data);

// The same files as data_files(book_json(...)), each chapter's file made
// only when no compile just before made it from the same chapter, the
// same notes referenced before it and the same pictures and page: after a
// one-scene edit, one chapter is made again.
std::vector<std::pair<std::string, std::string>> book_data_files(const export_::ExportBook& book,
                                                                 const CompilePreset& preset, std::string_view family,
                                                                 const FontSet& fonts);

// Which engine process lays the book out: the program's one engine
// (EngineSession::shared), or one started for this compile alone.
enum class EngineUse : std::uint8_t { shared, fresh };

// The engine on the book data; "PDF layout failed: {}" when it cannot lay
// the book out.
Result<EngineAnswer> typeset(const json::Value& data, const export_::ExportBook& book, const FontSet& fonts,
                             const EngineLocation& engine, const EngineCancel& cancel,
                             EngineUse use = EngineUse::shared);

Result<Rendered> render(const export_::ExportBook& book, const CompilePreset& preset, const FontSet& fonts,
                        const EngineLocation& engine, const EngineCancel& cancel, EngineUse use = EngineUse::shared);

struct PdfOutput {
  std::string bytes;
  std::uint32_t pages = 0;
  std::vector<std::string> missing_fonts;
  long engine_peak_rss_kb = 0;
};

// True when two PDFs of this writer are the same bytes but for the second
// half of the trailer's /ID, the instance identifier, which the identity
// step draws from the clock: two compiles of one book differ there alone.
bool same_but_instance_id(std::string_view a, std::string_view b);

// Lays out and writes the book; the engine is located first, and a missing
// engine is a clear error.
Result<PdfOutput> write_pdf(const export_::ExportBook& book, const CompilePreset& preset, const FontSet& fonts,
                            const EngineCancel& cancel = nullptr, EngineUse use = EngineUse::shared);

}  // namespace zazuv::pdf
