#pragma once
// Review marks on their way into the export document.
//
// Before a document is parsed, each CriticMarkup mark is settled as the
// preset says, or its text is wrapped in hidden markers: short runs of the
// noncharacters U+FDD0 to U+FDEF, which no Markdown rule treats as syntax.
// The builder turns matching marker pairs back into review inlines and
// reports the marks it cannot carry; the rewrite then runs again with those
// marks dissolved.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/compile_config.hpp"

namespace zazuv::export_ {

inline constexpr char32_t kMarkOpen = 0xFDD0;
inline constexpr char32_t kMarkClose = 0xFDD1;
inline constexpr char32_t kMarkPoint = 0xFDD2;
inline constexpr char32_t kMarkEnd = 0xFDD3;
inline constexpr char32_t kMarkDigit0 = 0xFDE0;

struct ReviewItem {
  enum class Kind : std::uint8_t { insert, remove, comment };
  Kind kind = Kind::insert;
  bool sub = false;       // remove: the old half of a substitution
  std::string text;       // comment
  std::uint32_t ordinal = 0;  // comment: 1 for the document's first kept comment
};

struct MarkedText {
  std::string text;
  std::vector<ReviewItem> items;
};

using SkipSet = std::set<std::uint32_t>;

MarkedText mark_for_export(std::string_view text, CompileSuggestions suggestions, bool keep_comments,
                           const SkipSet& skip);

struct MarkerPiece {
  enum class Kind : std::uint8_t { text, open, close, point };
  Kind kind = Kind::text;
  std::string_view text;
  std::uint32_t n = 0;
};

std::vector<MarkerPiece> split_markers(std::string_view text);
std::vector<std::uint32_t> marker_numbers(std::string_view text);
std::string strip_markers(std::string_view text);
bool has_markers(std::string_view text);
void push_marker_number(char32_t lead, std::uint32_t n, std::string& out);

// The words of a comment joined by single blanks.
std::string collapse_whitespace(std::string_view text);

}  // namespace zazuv::export_
