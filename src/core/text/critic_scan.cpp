// The mark scanner: the Markdown parse gives the regions where prose stands
// (paragraphs, headings, table cells); a scan over each region then finds the
// marks, stepping over code spans, raw HTML, link destinations and addresses.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/text/backtick_runs.hpp"
#include "core/text/char_class.hpp"
#include "core/text/critic.hpp"
#include "core/text/critic_address.hpp"
#include "core/text/pattern.hpp"
#include "core/text/prose_regions.hpp"

namespace zazuv::critic {
namespace {

// Bounds the search for the "]" of a reference label, so that a run of unclosed "][" does not read
// the whole region again from each bracket. The closing "]" may stand at most 1000 bytes after the
// "]" that ends the link text.
constexpr std::size_t kReferenceLabelReach = 1000;

// Openers and closers are all three bytes long, and mark_at() counts on that when it adds 3 to get
// past either one.
struct KindSyntax {
  CriticKind kind;
  std::string_view opener;
  std::string_view closer;
};

constexpr std::array<KindSyntax, 5> kKinds{{
    {CriticKind::addition, "{++", "++}"},
    {CriticKind::deletion, "{--", "--}"},
    {CriticKind::substitution, "{~~", "~~}"},
    {CriticKind::highlight, "{==", "==}"},
    {CriticKind::comment, "{>>", "<<}"},
}};

// A cheap test that lets scan_marks() return before any Markdown parse. Near the end of the text
// substr() gives fewer than three bytes, which equal no opener.
bool has_opener(std::string_view text) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    const std::string_view at = text.substr(i, 3);
    for (const KindSyntax& k : kKinds) {
      if (at == k.opener) return true;
    }
  }
  return false;
}

// Matches a reference such as "[^1]" as a whole, so that its "[" is not pushed as the start of a
// link.
const text::Pattern& footnote_reference() {
  static const text::Pattern p(R"(^\[\^[\p{L}\p{N}_-]+\])");
  return p;
}
// This pattern and the three after it are matched against the text behind the "<", hence the
// leading "!--". The short forms "<!-->" and "<!--->" count as complete comments.
const text::Pattern& html_comment() {
  static const text::Pattern p(R"(^!--(?:-?>|(?s:.)*?-->))");
  return p;
}
const text::Pattern& angle_autolink() {
  static const text::Pattern p(
      R"((?i)^(?:[a-z][-\w+.]+:[^\s>]+|[a-z\d.!#$%&'*+/=?^_`{|}~-]+@[a-z\d](?:[a-z\d-]{0,61}[a-z\d])?(?:\.[a-z\d](?:[a-z\d-]{0,61}[a-z\d])?)*)>)");
  return p;
}
const text::Pattern& processing_instruction() {
  static const text::Pattern p(R"(^\?(?s:.)*?\?>)");
  return p;
}
// Quoted attribute values are matched as units, so the ">" in <a title="x > y"> does not end the
// tag.
const text::Pattern& html_declaration_or_tag() {
  static const text::Pattern p(
      R"(^(?:![A-Z](?s:.)*?>|!\[CDATA\[(?s:.)*?\]\]>|/[a-zA-Z][\w-]*\s*>|[a-zA-Z][\w-]*(\s+[a-zA-Z:_][\w\-.:]*(?:\s*=\s*(?:[^\s"'=<>`]+|'[^']*'|"[^"]*"))?)*\s*/?>))");
  return p;
}

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes the region scan has to look at: its syntax characters and the
// first letters of an address; in a region holding "@", every byte an e-mail
// address may start with too. Every other byte is passed over.
constexpr std::array<bool, 256> stop_table(bool with_at) {
  std::array<bool, 256> t{};
  // Must hold every byte that step() has a case for and every first letter that address_at()
  // accepts; run() passes over a byte missing here without asking either of them.
  for (const unsigned char c : std::string_view("{\\`[!]<hmwx")) t[c] = true;
  if (with_at) {
    for (int c = 0; c < 128; ++c) {
      if (text::is_ascii_alnum(static_cast<unsigned char>(c))) t[c] = true;
    }
    for (const unsigned char c : std::string_view("+-._")) t[c] = true;
  }
  return t;
}
constexpr std::array<bool, 256> kStop = stop_table(false);
constexpr std::array<bool, 256> kStopWithAt = stop_table(true);

// Scans one region of the text for marks.
class RegionScanner {
 public:
  // The region's bounds stay offsets into the whole text, but ticks_ sees only the region, so its
  // positions count from start_ and code_span() converts them.
  RegionScanner(std::string_view text, zazuv::text::Region r, std::vector<CriticMark>& out)
      : text_(text), start_(r.start), end_(r.end), out_(out) {
    has_at_ = text_.substr(start_, end_ - start_).find('@') != std::string_view::npos;
    ticks_.reset(text_.substr(start_, end_ - start_));
  }

  // Both address_at() and step() lead to a position past p, so the loop ends. An address is tried
  // first because jumping over it hides the openers it holds.
  void run() {
    const std::array<bool, 256>& stop = has_at_ ? kStopWithAt : kStop;
    std::size_t p = start_;
    while (p < end_) {
      if (!stop[at(p)]) {
        ++p;
        continue;
      }
      const std::size_t skip = address_at(p);
      p = skip > 0 ? p + skip : step(p);
    }
  }

 private:
  // An opener waiting for its "]". A link opener turns inactive once a link inside it has closed,
  // since links do not nest.
  struct Bracket {
    bool image;
    bool active;
  };

  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(text_[i]); }
  std::string_view rest(std::size_t i) const { return text_.substr(i, end_ - i); }

  bool in_active_link() const {
    return std::any_of(stack_.begin(), stack_.end(), [](const Bracket& b) { return !b.image && b.active; });
  }

  // The length of an address at p that holds a "{" (and so would hide a
  // mark-like text inside a URL), else 0.
  std::size_t address_at(std::size_t p) const {
    // An address cannot begin in the middle of a word: the "h" in "ahttp" is refused because of
    // the "a" before it. The first byte of the region has no such neighbour to check.
    if (p > start_) {
      const unsigned char before = at(p - 1);
      if (text::is_ascii_alnum(before) || before == '_') return 0;
    }
    const unsigned char c = at(p);
    const bool candidate = c == 'h' || c == 'm' || c == 'w' || c == 'x' ||
                           (has_at_ && (text::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.' || c == '_'));
    if (!candidate) return 0;
    const std::size_t len = text::address_length(rest(p), in_active_link());
    // An address without "{" can hide no opener, so it is left to the byte-by-byte scan.
    if (len == 0 || text_.substr(p, len).find('{') == std::string_view::npos) return 0;
    return len;
  }

  std::size_t step(std::size_t p) {
    switch (at(p)) {
      case '{': return mark_at(p);
      case '\\':
        // An escaped punctuation byte is stepped over with its backslash, so in "\{++a++}" the "{"
        // is not seen as an opener.
        return (p + 1 < end_ && text::is_ascii_punct(at(p + 1))) ? p + 2 : p + 1;
      case '`': return code_span(p);
      case '[': {
        text::PatternMatch m;
        if (footnote_reference().find(rest(p), m)) return p + m.end;
        stack_.push_back({false, true});
        return p + 1;
      }
      case '!':
        if (p + 1 < end_ && at(p + 1) == '[') {
          stack_.push_back({true, true});
          return p + 2;
        }
        return p + 1;
      case ']': return close_bracket(p);
      case '<': return html_at(p);
      default: return p + 1;
    }
  }

  // Records the mark that opens at p and returns its end, or returns p + 1 so that the bytes after
  // the "{" are still scanned. For "{++a++}" at 0 the content runs from 3 to 4 and the mark ends
  // at 7. Jumping to the end keeps the recorded marks in order and free of overlaps.
  std::size_t mark_at(std::size_t p) {
    const std::string_view head = text_.substr(p, std::min<std::size_t>(3, end_ - p));
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      if (head != kKinds[k].opener) continue;
      if (no_closer_[k]) return p + 1;
      // Cutting the text at end_ but not at p keeps the found position absolute while the search
      // stays inside the region. Starting at p + 3 keeps the closer from sharing bytes with the
      // opener, so "{++}" alone is no mark.
      const std::size_t close = text_.substr(0, end_).find(kKinds[k].closer, p + 3);
      if (close == std::string_view::npos) {
        // No later opener of this kind can close either.
        no_closer_[k] = true;
        return p + 1;
      }
      CriticMark m;
      m.kind = kKinds[k].kind;
      m.start = p;
      m.content_start = p + 3;
      m.content_end = close;
      m.end = close + 3;
      if (m.kind == CriticKind::substitution) {
        // A substitution needs "~>" between its two halves: "{~~a~>b~~}" at 0 has its separator at
        // 4 and its content end at 7. Without one the text is not a mark.
        const std::size_t sep = text_.substr(0, close).find("~>", p + 3);
        if (sep == std::string_view::npos) return p + 1;
        m.has_separator = true;
        m.separator = sep;
      }
      out_.push_back(m);
      return m.end;
    }
    return p + 1;
  }

  // Steps over a whole code span when a closing run of the same length n exists; otherwise only
  // over the backticks, so that the text behind them is scanned as prose.
  std::size_t code_span(std::size_t p) {
    std::size_t j = p;
    while (j < end_ && at(j) == '`') ++j;
    const std::size_t n = j - p;
    const std::size_t k = ticks_.closing(p - start_, n);
    return k != std::string_view::npos ? start_ + k + n : j;
  }

  // Pops the newest opener if it is active, then steps over a label or destination, whether or not
  // an opener was found. Closing a bracket that is not an image deactivates the link openers
  // around it, which in_active_link() then no longer counts; image openers stay active.
  std::size_t close_bracket(std::size_t p) {
    if (!stack_.empty() && stack_.back().active) {
      const bool was_link = !stack_.back().image;
      stack_.pop_back();
      if (was_link) {
        for (Bracket& b : stack_) {
          if (!b.image) b.active = false;
        }
      }
    }
    const std::size_t next = p + 1;
    if (next < end_ && at(next) == '[') return after_reference_label(p);
    if (next < end_ && at(next) == '(') return after_inline_destination(p);
    return next;
  }

  // "][label]": past the label's "]" when it closes within reach.
  std::size_t after_reference_label(std::size_t close) const {
    const std::size_t limit = std::min(end_, close + kReferenceLabelReach + 1);
    for (std::size_t i = close + 2; i < limit; ++i) {
      const unsigned char c = at(i);
      if (c == '\\') {
        ++i;
      } else if (c == '[') {
        break;
      } else if (c == ']') {
        return i + 1;
      }
    }
    return close + 1;
  }

  std::size_t skip_line_space(std::size_t i) const {
    while (i < end_ && is_line_space(text_[i])) ++i;
    return i;
  }

  // "](destination "title")": past the ")" when the destination is complete.
  std::size_t after_inline_destination(std::size_t close) const {
    const std::size_t fallback = close + 1;
    std::size_t i = skip_line_space(close + 2);
    std::size_t dest_start = i;
    // The "<...>" form may hold blanks and parentheses, but a line feed or a second "<" makes it
    // invalid.
    if (i < end_ && at(i) == '<') {
      ++i;
      while (true) {
        if (i >= end_ || at(i) == '\n' || at(i) == '<') return fallback;
        if (at(i) == '\\') {
          i += 2;
          continue;
        }
        if (at(i) == '>') break;
        ++i;
      }
      ++i;
    } else {
      // Balanced parentheses belong to the destination: in "](a(b)c)" only the last ")" closes the
      // link.
      int depth = 0;
      while (i < end_) {
        const unsigned char c = at(i);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
        if (c == '\\') {
          i += 2;
          continue;
        }
        if (c == '(') ++depth;
        if (c == ')') {
          if (depth == 0) break;
          --depth;
        }
        ++i;
      }
      // A backslash as the last byte of the region moves i one past end_; this brings it back.
      i = std::min(i, end_);
    }
    // A title is accepted only after a destination; behind an empty one, as in "]()", the ")" must
    // follow.
    if (i > dest_start) {
      i = skip_line_space(i);
      if (i < end_ && (at(i) == '"' || at(i) == '\'' || at(i) == '(')) {
        const unsigned char closer = at(i) == '(' ? ')' : at(i);
        ++i;
        while (i < end_ && at(i) != closer) i += at(i) == '\\' ? 2 : 1;
        if (i >= end_) return fallback;
        i = skip_line_space(i + 1);
      }
    }
    return (i < end_ && at(i) == ')') ? i + 1 : fallback;
  }

  // Tries the anchored patterns in turn on the text behind the "<", which is why the match end is
  // added to p + 1. When none fits, the "<" is plain text.
  std::size_t html_at(std::size_t p) const {
    const std::string_view after = rest(p + 1);
    text::PatternMatch m;
    for (const text::Pattern* pat :
         {&html_comment(), &angle_autolink(), &processing_instruction(), &html_declaration_or_tag()}) {
      if (pat->find(after, m)) return p + 1 + m.end;
    }
    return p + 1;
  }

  std::string_view text_;
  std::size_t start_;
  std::size_t end_;
  std::vector<CriticMark>& out_;
  bool has_at_ = false;
  std::vector<Bracket> stack_;
  text::BacktickRuns ticks_;
  // One flag per entry of kKinds, in the same order. It keeps many unclosed openers from searching
  // to the region's end each time, and holds for this region only, as each region gets a new
  // scanner.
  std::array<bool, kKinds.size()> no_closer_{};
};

}  // namespace

// Regions come sorted and without overlaps, so the marks end up in text order. A mark cannot reach
// from one region into the next, because its closer is sought only up to the region's end.
std::vector<CriticMark> scan_marks(std::string_view text) {
  std::vector<CriticMark> marks;
  if (!has_opener(text)) return marks;
  // The text is a document body: its front matter, if any, was split off by
  // the caller, so a leading "---" here is a thematic break, not YAML.
  for (const zazuv::text::Region& r : zazuv::text::prose_regions(text)) RegionScanner(text, r, marks).run();
  return marks;
}

}  // namespace zazuv::critic
