/*
 * Defines the choices a compile can be given and ties them to JSON through free constexpr
 * functions. A `CompileConfig` holds presets, a preset holds its format, scope and layout choices,
 * and the JSON descriptions nest in the same way. The enums, the name tables and the names in the
 * JSON functions repeat one order, so a change to one has to be carried through the others.
 * Comparison is memberwise throughout: two configs are equal just when their contents are.
 */
#pragma once
// The compile settings of a project: one preset per output format, the
// format compiled last and the book's author, with their JSON forms.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/record.hpp"

namespace zazuv {

// The values run from 0 without gaps and serve as indexes into `kCompileFormats` and
// `kCompileFormatNames`; `epub`, for instance, sits at 3 in both. A new format needs an entry at
// the matching position in both tables, larger array sizes and its name in `json_enum`.
enum class CompileFormat { md, html, docx, epub, pdf };
enum class CompileParagraphs { book, spaced };
enum class PageSize { a5, a4, letter, trade };
enum class CompileComments { drop, keep };
enum class CompileSuggestions { accept, reject, marked };

inline constexpr std::array<CompileFormat, 5> kCompileFormats = {CompileFormat::md, CompileFormat::html,
                                                                  CompileFormat::docx, CompileFormat::epub,
                                                                  CompileFormat::pdf};
// The spellings equal those passed in `json_enum` below, and `format_from_name` compares them
// exactly, so "PDF" finds nothing.
inline constexpr std::array<std::string_view, 5> kCompileFormatNames = {"md", "html", "docx", "epub", "pdf"};
inline constexpr std::array<std::string_view, 2> kParagraphNames = {"book", "spaced"};
inline constexpr std::array<std::string_view, 4> kPageSizeNames = {"a5", "a4", "letter", "trade"};
inline constexpr std::array<std::string_view, 2> kCommentNames = {"drop", "keep"};
inline constexpr std::array<std::string_view, 3> kSuggestionNames = {"accept", "reject", "marked"};

// The parameter carries no data: its type selects the overload, and argument-dependent lookup
// finds the function in the namespace of the enum. The names stand in the order of the
// enumerators.
constexpr auto json_enum(std::type_identity<CompileFormat>) {
  return json::enumeration<CompileFormat>("CompileFormat", "md", "html", "docx", "epub", "pdf");
}
constexpr auto json_enum(std::type_identity<CompileParagraphs>) {
  return json::enumeration<CompileParagraphs>("CompileParagraphs", "book", "spaced");
}
constexpr auto json_enum(std::type_identity<PageSize>) {
  return json::enumeration<PageSize>("PageSize", "a5", "a4", "letter", "trade");
}
constexpr auto json_enum(std::type_identity<CompileComments>) {
  return json::enumeration<CompileComments>("CompileComments", "drop", "keep");
}
constexpr auto json_enum(std::type_identity<CompileSuggestions>) {
  return json::enumeration<CompileSuggestions>("CompileSuggestions", "accept", "reject", "marked");
}

// What a compile takes in: the manuscript, one folder of it, or one
// collection.
struct CompileScope {
  // Empty on purpose of the variant: the whole manuscript is a case of its own that needs no id.
  struct Manuscript {
    bool operator==(const Manuscript&) const = default;
  };
  struct Folder {
    std::string id;
    bool operator==(const Folder&) const = default;
  };
  struct Collection {
    std::string id;
    bool operator==(const Collection&) const = default;
  };
  // The first alternative is what a default-constructed variant holds, so a scope that was not set
  // means the whole manuscript.
  std::variant<Manuscript, Folder, Collection> value;
  bool operator==(const CompileScope&) const = default;
};

constexpr auto json_record(std::type_identity<CompileScope::Manuscript>) {
  return json::record<CompileScope::Manuscript>("CompileScope::Manuscript");
}
constexpr auto json_record(std::type_identity<CompileScope::Folder>) {
  return json::record<CompileScope::Folder>("CompileScope::Folder", json::field("id", &CompileScope::Folder::id));
}
constexpr auto json_record(std::type_identity<CompileScope::Collection>) {
  return json::record<CompileScope::Collection>("CompileScope::Collection",
                                                json::field("id", &CompileScope::Collection::id));
}
// The tags stand in the order of the variant's alternatives: "folder" goes with `Folder`, the
// second of them. Reordering one list means reordering the other.
constexpr auto json_tagged(std::type_identity<CompileScope>) {
  return json::tagged<CompileScope>("CompileScope", &CompileScope::value, "manuscript", "folder", "collection");
}

// The initializers are the common ground `default_preset` builds on; it sets only what differs for
// a format. `font` has no initializer and is empty in a bare `CompilePreset`.
struct CompilePreset {
  CompileFormat format = CompileFormat::md;
  CompileScope scope;
  bool front_matter = true;
  CompileParagraphs paragraphs = CompileParagraphs::book;
  PageSize page = PageSize::a5;
  std::string font;
  bool running_heads = false;
  bool page_numbers = false;
  CompileComments comments = CompileComments::drop;
  CompileSuggestions suggestions = CompileSuggestions::accept;
  bool operator==(const CompilePreset&) const = default;
};

constexpr auto json_record(std::type_identity<CompilePreset>) {
  using P = CompilePreset;
  // Of the ten fields just `comments` and `suggestions` are marked `defaulted()`; their
  // initializers in the struct are `drop` and `accept`.
  return json::record<P>("CompilePreset", json::field("format", &P::format), json::field("scope", &P::scope),
                         json::field("front_matter", &P::front_matter), json::field("paragraphs", &P::paragraphs),
                         json::field("page", &P::page), json::field("font", &P::font),
                         json::field("running_heads", &P::running_heads),
                         json::field("page_numbers", &P::page_numbers), json::field("comments", &P::comments).defaulted(),
                         json::field("suggestions", &P::suggestions).defaulted());
}

struct CompileConfig {
  // None and an empty string are different values here; `collapse_author` yields none when no text
  // is left.
  std::optional<std::string> author;
  std::optional<CompileFormat> last;
  // A plain list: the type itself enforces neither one entry per format nor an order.
  std::vector<CompilePreset> presets;
  bool operator==(const CompileConfig&) const = default;
};

constexpr auto json_record(std::type_identity<CompileConfig>) {
  using C = CompileConfig;
  return json::record<C>("CompileConfig", json::field("author", &C::author), json::field("last", &C::last),
                         json::field("presets", &C::presets));
}

namespace export_ {

std::string_view format_name(CompileFormat f);
std::optional<CompileFormat> format_from_name(std::string_view name);
std::size_t format_index(CompileFormat f);

// The preset a format starts from.
CompilePreset default_preset(CompileFormat format);
// The five default presets in format order.
std::vector<CompilePreset> default_presets();

// Runs of white space become one blank, the ends are trimmed; none when
// nothing is left.
std::optional<std::string> collapse_author(std::string_view text);

}  // namespace export_
}  // namespace zazuv
