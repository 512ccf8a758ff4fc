#pragma once
// Text helpers shared by the AI tasks: what of a document body a reader sees
// (no CriticMarkup comments, no HTML comments), the search form that matches
// a quotation across white space and canonical equivalence, and conversion
// between UTF-16 offsets (the interface's unit) and byte offsets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::place {

struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteSpan&) const = default;
};

// Every CriticMarkup comment (the whole mark) and every HTML comment, in
// text order, overlapping ones merged. An HTML comment left open hides the
// rest of the text.
std::vector<ByteSpan> hidden_ranges(std::string_view text);
std::string visible_text(std::string_view text, std::size_t from, std::size_t to);
std::string visible_text_all(std::string_view text);

// The byte offset of the character holding UTF-16 offset `offset` (the
// start of a surrogate pair for an offset inside one; the text's length at
// or past its end).
std::size_t utf16_to_byte(std::string_view text, std::uint32_t offset);
// UTF-16 units before byte offset `offset`.
std::uint32_t byte_to_utf16(std::string_view text, std::size_t offset);

bool contains_critic_marker(std::string_view text);
// Split at white space and joined by single blanks; "<<}" becomes "<< }".
std::string clean_comment_text(std::string_view text);

struct NormalizedPiece {
  std::size_t norm_start = 0;
  std::size_t input_start = 0;
  std::size_t input_end = 0;
};
struct NormalizedText {
  std::string text;
  std::vector<NormalizedPiece> pieces;
};
// Runs of white space become one blank; every other character with the
// combining marks after it is put in NFC.
NormalizedText normalize_with_map(std::string_view text);
// Byte ranges of the input that hold the needle (already in search form),
// starting and ending on piece boundaries, in text order.
std::vector<ByteSpan> find_occurrences(const NormalizedText& haystack, std::string_view needle);

}  // namespace zazuv::place
