#pragma once
// CriticMarkup marks in a Markdown text: additions, deletions, substitutions,
// highlights and comments.
//
// The scanner looks only where a reader sees prose (paragraphs, headings and
// table cells) and steps over code spans, raw HTML, link destinations and web
// addresses, so that look-alike text there is never taken for a mark. All
// positions are byte offsets into the scanned text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv {

// The five kinds; the value is the kind's code.
enum class CriticKind : std::uint8_t {
  addition = 0,      // {++ ... ++}
  deletion = 1,      // {-- ... --}
  substitution = 2,  // {~~ old ~> new ~~}
  highlight = 3,     // {== ... ==}
  comment = 4,       // {>> ... <<}
};

// One mark found in a text.
struct CriticMark {
  bool has_separator = false;   // true for a substitution
  std::size_t separator = 0;    // offset of the "~>" of a substitution
  std::size_t start = 0;        // the opener's "{"
  std::size_t end = 0;          // just after the closer
  std::size_t content_start = 0;  // start + 3
  std::size_t content_end = 0;    // end - 3
  CriticKind kind = CriticKind::addition;

  bool operator==(const CriticMark&) const = default;
};

namespace critic {

// A half-open byte range [start, end).
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const ByteRange&) const = default;
};

// Appends the replacement of mark `index` to `out`.
using MarkWriter = std::function<void(std::size_t index, const CriticMark& mark, std::string& out)>;

// The marks of a text in text order; they never overlap.
std::vector<CriticMark> scan_marks(std::string_view text);

// What remains of a mark when its change is accepted (reject false) or
// rejected (reject true).
ByteRange resolved_range(const CriticMark& mark, bool reject);

// The new side of a substitution (the whole content for a mark without a
// separator).
ByteRange substitution_new_range(const CriticMark& mark);

// A copy of the text with each mark replaced by what `write` appends for it.
// HTML comments that hold no mark are left out; a comment that holds a mark
// stays, with the marks inside it rewritten.
std::string rewrite_marks(std::string_view text, std::span<const CriticMark> marks,
                          const MarkWriter& write);

// The text as it reads with every change accepted (reject false) or rejected.
std::string resolve_text(std::string_view text, bool reject);

// A copy in which deleted text, comments and the old side of substitutions
// are blanked, one blank per UTF-16 code unit, so that UTF-16 offsets stay
// valid. Line breaks stay.
std::string blank_out_marks(std::string_view text);
// The same, or none when nothing in the text would be blanked.
std::optional<std::string> blanked_marks(std::string_view text);

// True when mark i is a comment written directly after a highlight: the
// comment is about the highlighted text.
bool comment_follows_highlight(std::span<const CriticMark> marks, std::size_t i);

}  // namespace critic
}  // namespace zazuv
