/*
 * Turns Markdown into plain text, one line at a time. strip_markup_into() first resolves the edit
 * marks over the whole text, then strip_lines() feeds each line to a LineWalker. The walker
 * remembers open fences and paragraphs, drops lines that are pure syntax and passes the content of
 * the others to an InlineStripper. That one copies plain bytes in bulk and looks up bracket and
 * backtick partners in indexes that are reset for each line. Each line that is kept ends in a line
 * feed.
 */
#include "core/text/strip_markup.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "core/text/backtick_runs.hpp"
#include "core/text/char_class.hpp"
#include "core/text/critic.hpp"

namespace zazuv::text {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::size_t leading_blanks(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "***", "- - -", "___": one of "*-_", only that character, blanks and tabs,
// and at least three of it.
bool is_thematic_break(std::string_view t) {
  if (t.empty() || (t[0] != '*' && t[0] != '-' && t[0] != '_')) return false;
  std::size_t marks = 0;
  for (const char c : t) {
    if (c == t[0]) {
      ++marks;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return marks >= 3;
}

// "```" or "~~~" after at most three blanks.
struct FenceLine {
  char ch = 0;
  std::size_t run = 0;
  std::string_view info;
};

// "  ~~~~ cpp" gives the character "~", a run of 4 and the info "cpp". Four or more blanks in
// front rule a fence out, and f is left alone when the result is false.
bool parse_fence_line(std::string_view line, FenceLine& f) {
  const std::size_t b = leading_blanks(line);
  if (b > 3 || b == line.size()) return false;
  const char c = line[b];
  if (c != '`' && c != '~') return false;
  std::size_t j = b;
  while (j < line.size() && line[j] == c) ++j;
  if (j - b < 3) return false;
  f = FenceLine{c, j - b, trim(line.substr(j))};
  return true;
}

// Length of a list marker at the start of s ("*", "+", "-", or 1 to 9 digits
// and "." or ")"), or 0.
std::size_t list_marker_len(std::string_view s) {
  if (s.empty()) return 0;
  if (s[0] == '*' || s[0] == '+' || s[0] == '-') return 1;
  std::size_t d = 0;
  while (d < s.size() && s[d] >= '0' && s[d] <= '9') ++d;
  // Digits alone are no marker, nor are ten or more of them: "12. x" gives 3, "12" gives 0.
  if (d == 0 || d > 9 || d == s.size()) return 0;
  return (s[d] == '.' || s[d] == ')') ? d + 1 : 0;
}

// Block quote markers, list markers and task boxes in front of the line.
std::string_view strip_container_prefixes(std::string_view rest) {
  // Each pass removes one container, so nesting unwinds from the outside in: "> - [x] done"
  // becomes "- [x] done", then "done".
  while (true) {
    const std::size_t b = leading_blanks(rest);
    if (b > 3) return rest;
    std::string_view after = rest.substr(b);
    if (!after.empty() && after[0] == '>') {
      after.remove_prefix(1);
      if (!after.empty() && after[0] == ' ') after.remove_prefix(1);
      rest = after;
      continue;
    }
    // Has to come before the list marker test, which would take "- - -" apart as three nested list
    // items.
    if (is_thematic_break(trim(rest))) return rest;
    const std::size_t m = list_marker_len(after);
    if (m == 0) return rest;
    after.remove_prefix(m);
    if (!after.empty()) {
      // A marker needs a blank behind it, so "-5" and "*word*" stay whole; a marker that ends the
      // line leaves an empty rest.
      if (after[0] != ' ' && after[0] != '\t') return rest;
      after.remove_prefix(1);
    }
    if (starts_with(after, "[ ] ") || starts_with(after, "[x] ") || starts_with(after, "[X] ")) {
      after.remove_prefix(4);
    }
    rest = after;
  }
}

// "[label]: destination"
bool is_link_reference_definition(std::string_view t) {
  // Footnote definitions are excluded because their text is kept; drop_footnote_label() removes
  // only the label.
  if (t.empty() || t[0] != '[' || starts_with(t, "[^")) return false;
  const std::size_t colon = t.find("]:");
  if (colon == npos) return false;
  return t.substr(1, colon - 1).find_first_of("[]") == npos;
}

// One character is enough, so the caller asks only when a paragraph stands above; elsewhere "=" is
// text.
bool is_setext_underline(std::string_view t) {
  if (t.empty() || (t[0] != '=' && t[0] != '-')) return false;
  return t.find_first_not_of(t[0]) == npos;
}

// The content of an ATX heading, when the line is one.
bool atx_heading_content(std::string_view line, std::string_view& content) {
  const std::size_t b = leading_blanks(line);
  if (b > 3) return false;
  std::string_view s = line.substr(b);
  std::size_t hashes = 0;
  while (hashes < s.size() && s[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return false;
  // "#tag" is not a heading: the hashes must be followed by a blank or end the line.
  if (hashes < s.size() && s[hashes] != ' ' && s[hashes] != '\t') return false;
  std::string_view c = trim(s.substr(hashes));
  std::size_t k = c.size();
  while (k > 0 && c[k - 1] == '#') --k;
  // A closing run of hashes goes only when a blank precedes it or nothing else is left: "## Title
  // ##" gives "Title", while "# C#" keeps "C#".
  if (k < c.size() && (k == 0 || c[k - 1] == ' ' || c[k - 1] == '\t')) c = trim(c.substr(0, k));
  content = c;
  return true;
}

// "[^note]: text" keeps only the text.
std::string_view drop_footnote_label(std::string_view content) {
  const std::string_view s = trim_start(content);
  if (!starts_with(s, "[^")) return content;
  const std::size_t colon = s.find("]:");
  if (colon == npos) return content;
  return trim_start(s.substr(colon + 2));
}

// Bracket and parenthesis partners of one line, found in one pass. A scan
// from one "[" that counts nested pairs (a backslash skipping the byte after
// it) ends at the same "]" as this stack match, because the byte before that
// "[" is never a backslash when it is asked for.
class PartnerIndex {
 public:
  // Only notes the line; the index is built when a partner is first asked for, so a line without
  // links does not pay for it.
  void reset(std::string_view s) {
    s_ = s;
    built_ = false;
  }
  // The partner of the "[" or "(" at i, or npos.
  std::size_t close_of(std::size_t i) {
    if (!built_) build();
    return partner_[i];
  }

 private:
  void build() {
    // For "[a](b)" entry 0 becomes 2 and entry 3 becomes 5; the rest, unclosed openers included,
    // stay npos. Brackets and parentheses use separate stacks, so a stray "(" does not keep a "]"
    // from finding its partner.
    partner_.assign(s_.size(), npos);
    brackets_.clear();
    parens_.clear();
    for (std::size_t i = 0; i < s_.size(); ++i) {
      switch (s_[i]) {
        case '\\': ++i; break;
        case '[': brackets_.push_back(i); break;
        case '(': parens_.push_back(i); break;
        case ']':
          if (!brackets_.empty()) {
            partner_[brackets_.back()] = i;
            brackets_.pop_back();
          }
          break;
        case ')':
          if (!parens_.empty()) {
            partner_[parens_.back()] = i;
            parens_.pop_back();
          }
          break;
        default: break;
      }
    }
    built_ = true;
  }

  std::string_view s_;
  bool built_ = false;
  std::vector<std::size_t> partner_;
  std::vector<std::size_t> brackets_;
  std::vector<std::size_t> parens_;
};

// Must list each character that step() handles in its switch, since all others are copied in bulk.
// Closers such as "]" and ">" are absent because they are found from their opener.
constexpr std::array<bool, 256> kInlineSpecial = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : std::string_view("!*_~<[\\`")) t[c] = true;
  return t;
}();

// Strips inline syntax from one line's content. Link text is stripped by the
// same rules, as if it were a line of its own; the frames of nested links are
// kept on an explicit stack so that deep nesting cannot exhaust the call stack.
class InlineStripper {
 public:
  void run(std::string_view s, std::string& out) {
    s_ = s;
    out_ = &out;
    partners_.reset(s);
    ticks_.reset(s);
    frames_.clear();
    // The first frame is the whole line. With "[a](b)c" the link text becomes a frame from 1 to 2
    // that resumes at 6, so the destination is jumped over and the output is "ac".
    Frame f{0, s.size(), s.size()};
    std::size_t i = 0;
    while (true) {
      if (i >= f.to) {
        if (frames_.empty()) return;
        i = f.resume;
        f = frames_.back();
        frames_.pop_back();
        continue;
      }
      i = step(i, f);
    }
  }

 private:
  struct Frame {
    std::size_t from;
    std::size_t to;
    std::size_t resume;  // where the enclosing frame continues
  };

  // A complete link from the "[" at i: the position of its "]" and its end.
  bool complete_link(std::size_t i, std::size_t to, std::size_t& text_close, std::size_t& end) {
    const std::size_t c = partners_.close_of(i);
    if (c == npos || c + 1 >= to) return false;
    if (s_[c + 1] != '(' && s_[c + 1] != '[') return false;
    const std::size_t e = partners_.close_of(c + 1);
    if (e == npos || e >= to) return false;
    text_close = c;
    end = e + 1;
    return true;
  }

  // Handles one token at i and returns where to go on. Entering a link replaces f, after the
  // enclosing frame has been pushed for run() to restore.
  std::size_t step(std::size_t i, Frame& f) {
    const unsigned char c = static_cast<unsigned char>(s_[i]);
    if (!kInlineSpecial[c]) {
      std::size_t j = i + 1;
      while (j < f.to && !kInlineSpecial[static_cast<unsigned char>(s_[j])]) ++j;
      out_->append(s_.substr(i, j - i));
      return j;
    }
    std::size_t close = 0;
    std::size_t end = 0;
    switch (c) {
      case '!':
        // A complete image vanishes together with its alternative text.
        if (i + 1 < f.to && s_[i + 1] == '[' && complete_link(i + 1, f.to, close, end)) return end;
        out_->push_back('!');
        return i + 1;
      case '*':
      case '_':
      case '~': return emphasis_run(i, f);
      case '<': return html_tag(i, f);
      case '[':
        // A footnote reference leaves nothing behind; when its bracket does not close in this
        // frame, the "[" is kept as text.
        if (i + 1 < f.to && s_[i + 1] == '^') {
          const std::size_t k = partners_.close_of(i);
          if (k != npos && k < f.to) return k + 1;
        } else if (complete_link(i, f.to, close, end)) {
          frames_.push_back(f);
          f = Frame{i + 1, close, end};
          return i + 1;
        }
        out_->push_back('[');
        return i + 1;
      case '\\':
        // A backslash at the end of the frame is dropped. Before punctuation only the punctuation
        // is written, so "\*" yields a plain "*" that is not read as emphasis.
        if (i + 1 >= f.to) return i + 1;
        if (is_ascii_punct(static_cast<unsigned char>(s_[i + 1]))) {
          out_->push_back(s_[i + 1]);
          return i + 2;
        }
        out_->push_back('\\');
        return i + 1;
      case '`': return code_span(i, f);
      default: out_->push_back(static_cast<char>(c)); return i + 1;
    }
  }

  // Emphasis and strike-through syntax goes; a run that stands between blanks,
  // a long "~" run and an underscore inside a word stay.
  std::size_t emphasis_run(std::size_t i, const Frame& f) {
    const char c = s_[i];
    std::size_t j = i;
    while (j < f.to && s_[j] == c) ++j;
    // The frame's edges count as blanks, so link text is judged like a line of its own.
    const bool has_before = i > f.from;
    const bool has_after = j < f.to;
    // Whole code points are decoded, so that letters and blanks outside ASCII are recognized next
    // to a run.
    const char32_t before = has_before ? decode_before(s_.substr(0, i), i).cp : 0;
    const char32_t after = has_after ? decode_at(s_.substr(0, f.to), j).cp : 0;
    // "a * b" keeps its star and "snake_case" its underscore, while both runs of "**bold**" go.
    bool keep = (!has_before || is_white_space(before)) && (!has_after || is_white_space(after));
    keep = keep || (c == '~' && j - i >= 3);
    keep = keep || (c == '_' && has_before && has_after && is_alnum(before) && is_alnum(after));
    if (keep) out_->append(s_.substr(i, j - i));
    return j;
  }

  // A "<" starts a tag only before "/" or an ASCII letter, where | 0x20 folds upper case to lower.
  // The tag runs to the next ">" and is dropped; another "<" on the way, or no ">", leaves the "<"
  // as text, as in "a < b".
  std::size_t html_tag(std::size_t i, const Frame& f) {
    if (i + 1 < f.to) {
      const auto next = static_cast<unsigned char>(s_[i + 1]);
      if (next == '/' || ((next | 0x20) >= 'a' && (next | 0x20) <= 'z')) {
        for (std::size_t k = i + 1; k < f.to; ++k) {
          if (s_[k] == '>') return k + 1;
          if (s_[k] == '<') break;
        }
      }
    }
    out_->push_back('<');
    return i + 1;
  }

  std::size_t code_span(std::size_t i, const Frame& f) {
    std::size_t j = i;
    while (j < f.to && s_[j] == '`') ++j;
    const std::size_t n = j - i;
    const std::size_t k = ticks_.closing(i, n);
    // The index covers the whole line, so a closing run beyond this frame must be refused here.
    // For "`a*`" j is 1 and k is 3, and "a*" is copied without any stripping.
    if (k != npos && k + n <= f.to) {
      out_->append(s_.substr(j, k - j));
      return k + n;
    }
    out_->append(s_.substr(i, n));
    return j;
  }

  std::string_view s_;
  std::string* out_ = nullptr;
  PartnerIndex partners_;
  BacktickRuns ticks_;
  std::vector<Frame> frames_;
};

// Carries the state that outlives a line: the open fence with its character and length, and
// whether the line before was paragraph text. A fence that is not closed runs to the end of the
// text.
class LineWalker {
 public:
  explicit LineWalker(std::string& out) : out_(out) {}

  void line(std::string_view line) {
    FenceLine fl;
    const bool is_fence = parse_fence_line(line, fl);
    if (fence_open_) {
      // A fence closes only with the same character, a run at least as long and nothing behind it;
      // "```" inside a "````" block is therefore content. The fence lines themselves are not
      // written.
      if (is_fence && fl.ch == fence_ch_ && fl.run >= fence_run_ && fl.info.empty()) {
        fence_open_ = false;
        return;
      }
      out_.append(line);
      out_.push_back('\n');
      return;
    }
    if (is_fence) {
      fence_open_ = true;
      fence_ch_ = fl.ch;
      fence_run_ = fl.run;
      paragraph_ = false;
      return;
    }
    const std::string_view rest = strip_container_prefixes(line);
    const std::string_view t = trim(rest);
    // Lines that are only syntax write nothing and end the paragraph, so an "===" after a blank
    // line is kept as text.
    if (t.empty() || is_thematic_break(t) || is_link_reference_definition(t) ||
        (paragraph_ && is_setext_underline(t))) {
      paragraph_ = false;
      return;
    }
    std::string_view content;
    if (atx_heading_content(rest, content)) {
      paragraph_ = false;
    } else {
      content = t;
      paragraph_ = true;
    }
    inline_.run(drop_footnote_label(content), out_);
    out_.push_back('\n');
  }

 private:
  std::string& out_;
  bool fence_open_ = false;
  char fence_ch_ = 0;
  std::size_t fence_run_ = 0;
  bool paragraph_ = false;
  InlineStripper inline_;
};

// `out` is cleared before `src` is read, so `src` must not point into it. The extra reserved byte
// is for the line feed added to an unterminated last line.
void strip_lines(std::string_view src, std::string& out) {
  out.clear();
  out.reserve(src.size() + 1);
  LineWalker walker(out);
  std::size_t pos = 0;
  while (pos < src.size()) {
    std::size_t nl = src.find('\n', pos);
    std::string_view line = src.substr(pos, (nl == npos ? src.size() : nl) - pos);
    // A CR goes only as part of a CRLF; one at the end of an unterminated last line stays.
    if (nl != npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    walker.line(line);
    if (nl == npos) break;
    pos = nl + 1;
  }
}

}  // namespace

void strip_markup_into(std::string_view text, std::string& out) {
  const std::vector<CriticMark> marks = critic::scan_marks(text);
  if (marks.empty() && text.find("<!--") == npos) {
    strip_lines(text, out);
    return;
  }
  // Marks are resolved before the text is cut into lines because a mark may span several of them.
  // `accepted` has to live until strip_lines() returns, since the lines are views into it.
  const std::string accepted =
      critic::rewrite_marks(text, marks, [text](std::size_t, const CriticMark& m, std::string& o) {
        const critic::ByteRange r = critic::resolved_range(m, false);
        o.append(text.substr(r.start, r.end - r.start));
      });
  strip_lines(accepted, out);
}

}  // namespace zazuv::text
