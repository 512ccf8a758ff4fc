#pragma once
// Writing AI suggestions into a document body as CriticMarkup marks, taking
// AI comments out again, and the text helpers the AI work shares: what a
// reader sees of a text, and UTF-16 offsets (the editor's unit) against byte
// offsets. Pure text functions: no file is touched here.
//
// An item is placed only where its marks read back exactly as intended and
// every mark already in the text reads as before; anything else is refused
// with its reason and leaves the text alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/place/place_records.hpp"
#include "core/text/critic.hpp"

namespace zazuv::place {

inline constexpr std::string_view kAiCommentPrefix = "@ai:";

struct Placed {
  std::string text;
  std::vector<AiPlaceOutcome> outcomes;  // one per item, in item order
};

struct Stripped {
  std::string text;
  std::uint32_t removed = 0;
};

// ---- placing ----

Placed place_items(std::string_view body, std::span<const AiPlaceItem> items, std::optional<AiRange> range);

// "{>>@ai: remark<<}" with the remark's white space collapsed and every
// "<<}" in it opened to "<< }"; "{>>@ai:<<}" for a blank remark.
std::string ai_comment(std::string_view remark);
std::string clean_comment_text(std::string_view remark);

// Whether a mark of the text could begin at byte p: a probe addition
// inserted there must read back as exactly that mark.
bool position_accepts_mark(std::string_view text, std::size_t p);

// ---- search form ----

struct NormalizedPiece {
  std::size_t norm_start = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
};

// Runs of white space as one blank, every other character with its combining
// marks in normalisation form C; the pieces map back to the input's bytes.
struct NormalizedText {
  std::string text;
  std::vector<NormalizedPiece> pieces;
};

NormalizedText normalize_with_map(std::string_view text);
// The byte ranges of the text where the needle (trimmed, in search form)
// occurs on piece boundaries, overlapping ones included, in text order;
// with a byte range [first, last], only those lying wholly inside it.
std::vector<critic::ByteRange> find_occurrences(const NormalizedText& doc, std::string_view needle,
                                                std::optional<critic::ByteRange> within);

// ---- AI comments ----

bool is_ai_comment(std::string_view text, const CriticMark& mark);
// Every AI comment removed, with the delimiters of a highlight that it
// directly follows; other marks stay.
Stripped strip_ai_comments(std::string_view text);

// ---- what a reader sees ----

// Comment marks (AI or not) and closed HTML comments, in text order.
std::vector<critic::ByteRange> hidden_ranges(std::string_view text);
std::string visible_text(std::string_view text, std::size_t from, std::size_t to);
std::string visible_text_all(std::string_view text);

// ---- offsets ----

// The byte offset of the character holding UTF-16 offset `offset` (the start
// of a surrogate pair's character); the text's length at or past its end.
std::size_t utf16_to_byte(std::string_view text, std::uint32_t offset);
// The UTF-16 code units of the characters that begin before `byte`.
std::uint32_t byte_to_utf16(std::string_view text, std::size_t byte);

// ---- checks on texts ----

// An empty line: a line break followed, after only blanks and tabs, by
// another line break.
bool has_blank_line(std::string_view text);
// Any of the eleven CriticMarkup delimiters.
bool contains_critic_marker(std::string_view text);

}  // namespace zazuv::place
