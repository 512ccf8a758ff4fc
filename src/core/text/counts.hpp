#pragma once
// Word and character counts of a Markdown document, as a reader sees it.
//
// Every count the program shows or stores comes from count_text, so that the
// binder, the statistics, the history and the diff never disagree.

#include <cstdint>
#include <string>
#include <string_view>

namespace zazuv {

// The words and characters of a text.
struct Counts {
  std::uint32_t words = 0;
  std::uint32_t chars = 0;

  bool operator==(const Counts&) const = default;
};

namespace counts {

// The counts of one document body (front matter already split off): every
// CriticMarkup change accepted, Markdown syntax, HTML comments and tags, link
// destinations, images, footnote markers and reference definitions left out.
Counts count_text(std::string_view text);

// The countable text: one output line per kept input line, each ended by a
// line feed.
std::string strip_markup(std::string_view text);

// Words of already stripped text: pieces between White_Space (and en dash, em
// dash, ellipsis); in each piece every CJK character is a word, and every run
// of other characters holding a letter or digit is one word.
std::uint32_t count_words(std::string_view text);

// Characters of already stripped text: extended grapheme clusters holding at
// least one character that is neither White_Space nor a hidden marker.
std::uint32_t count_chars(std::string_view text);

// Han, kana and the other scripts written without spaces, where every
// character counts as a word.
bool is_cjk_char(char32_t cp);

}  // namespace counts
}  // namespace zazuv
