/*
 * Collects styled runs, raw Markdown and line breaks in containers, then turns a container into
 * Markdown. The push functions add to the open paragraph, end_paragraph moves it to the blocks,
 * and render_markdown joins the rendered blocks and whatever is still open. Styling stays as flags
 * until then, so escapes and emphasis markers are written once, when the position in the line is
 * known. assemble_output comes last and puts the footnote texts after a rendered body.
 */
#include "core/import/rtf/rtf_text.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace zazuv::rtf {

namespace {

// The code point starting at `at` and its length; a broken sequence reads
// as one byte that is not white space.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || at + len > s.size()) return {0xFFFD, 1};
  // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {c, len};
}

// Length of the white space at the front.
std::size_t leading_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    auto [c, len] = code_point_at(s, at);
    if (!unicode::is_white_space(c)) break;
    at += len;
  }
  return at;
}

// Offset where the white space at the end begins.
std::size_t trailing_space_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes, up to four bytes in all, to the lead byte. The length
    // check below stops the scan at a sequence that does not finish exactly at end.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [c, len] = code_point_at(s, start);
    if (start + len != end || !unicode::is_white_space(c)) break;
    end = start;
  }
  return end;
}

bool is_blank(std::string_view s) { return leading_space(s) == s.size(); }

std::string_view trim(std::string_view s) {
  s.remove_prefix(leading_space(s));
  return s.substr(0, trailing_space_start(s));
}

// Raw Markdown counts as an 'x', so a paragraph that holds nothing else is not blank, and a '#'
// beside it is no scene break.
std::string plain_text(const std::vector<InlineElement>& elements) {
  std::string out;
  for (const InlineElement& e : elements) {
    if (auto* t = std::get_if<StyledText>(&e)) out += t->text;
    else if (std::holds_alternative<RawMarkdown>(e)) out += 'x';
    else out += '\n';
  }
  return out;
}

bool is_blank_element(const InlineElement& e) {
  if (std::holds_alternative<LineBreak>(e)) return true;
  if (auto* t = std::get_if<StyledText>(&e)) return is_blank(t->text);
  return false;
}

bool is_scene_break(std::string_view t) { return t == "#" || t == "*" || t == "* * *" || t == "***" || t == "~"; }

std::string render_paragraph(const Paragraph& p, RenderMode mode) {
  const bool document = mode == RenderMode::document;
  const std::string plain = plain_text(p.elements);
  const std::string_view trimmed = trim(plain);
  if (trimmed.empty()) return {};
  if (document && is_scene_break(trimmed)) return "* * *";
  std::size_t first = 0, last = p.elements.size();
  while (first < last && is_blank_element(p.elements[first])) ++first;
  while (last > first && is_blank_element(p.elements[last - 1])) --last;
  std::string out;
  bool line_start = true;
  for (std::size_t i = first; i < last; ++i) {
    const InlineElement& e = p.elements[i];
    if (auto* raw = std::get_if<RawMarkdown>(&e)) {
      out += raw->text;
      line_start = false;
      continue;
    }
    if (std::holds_alternative<LineBreak>(e)) {
      // Backslash and line feed make a Markdown hard break. Inline text has to stay on one line,
      // so it gets a space.
      out += document ? "\\\n" : " ";
      line_start = document;
      continue;
    }
    const auto& styled = std::get<StyledText>(e);
    std::string text = styled.text;
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\v', ' ');
    std::string_view view = text;
    // Four spaces opening a paragraph would make it a code block, so white space goes there and
    // after a hard break.
    if (i == first || (document && line_start)) view.remove_prefix(leading_space(view));
    if (is_blank(view)) {
      out += view;
      // A blank run at a line start was stripped to nothing, so the next run still starts the line
      // and still needs the line-start escapes.
      line_start = line_start && view.empty();
      continue;
    }
    // White space stays outside the markers, because Markdown does not open emphasis before a
    // space: bold " a " becomes " **a** ".
    const std::size_t lead = leading_space(view);
    const std::size_t tail = trailing_space_start(view);
    const bool bold = styled.bold && !(document && p.heading > 0);
    const std::string_view marker = bold && styled.italic ? "***" : bold ? "**" : styled.italic ? "*" : "";
    const std::string_view strike = styled.strike ? "~~" : "";
    // A marker in front already keeps "#" or "1." from opening a block, so just unmarked text
    // needs the line-start escape.
    const bool starts_line = document && line_start && lead == 0 && marker.empty() && strike.empty();
    out += view.substr(0, lead);
    out += strike;
    out += marker;
    out += escape_markdown(view.substr(lead, tail - lead), starts_line);
    out += marker;
    out += strike;
    out += view.substr(tail);
    line_start = false;
  }
  std::string body(trim(out));
  if (body.empty()) return {};
  if (document && p.heading > 0) return std::string(static_cast<std::size_t>(p.heading), '#') + " " + body;
  return body;
}

}  // namespace

// Answers an index, not a reference, since a later emplace_back may move the containers.
std::size_t new_container(std::vector<RtfContainer>& containers) {
  containers.emplace_back();
  return containers.size() - 1;
}

void push_styled_text(RtfContainer& c, std::string_view text, bool bold, bool italic, bool strike) {
  if (text.empty()) return;
  if (!c.current.empty()) {
    // Left apart, two bold runs "a" and "b" would render as "**a****b**", which does not read as
    // one bold span.
    if (auto* last = std::get_if<StyledText>(&c.current.back());
        last && last->bold == bold && last->italic == italic && last->strike == strike) {
      last->text += text;
      return;
    }
  }
  c.current.emplace_back(StyledText{std::string(text), bold, italic, strike});
}

void push_text(RtfContainer& c, std::string markdown) { c.current.emplace_back(RawMarkdown{std::move(markdown)}); }

void push_line_break(RtfContainer& c) { c.current.emplace_back(LineBreak{}); }

void end_paragraph(RtfContainer& c) {
  c.blocks.emplace_back(Paragraph{std::move(c.current), c.heading});
  // The move leaves the vector in an unspecified state; clear makes it empty for the next
  // paragraph.
  c.current.clear();
  c.heading = 0;
}

void push_picture_block(RtfContainer& c, std::string markdown) {
  // Text collected so far must become its own block first, or it would land after the picture.
  if (!c.current.empty()) end_paragraph(c);
  c.blocks.emplace_back(PictureBlock{std::move(markdown)});
}

std::string render_markdown(const RtfContainer& c, RenderMode mode) {
  std::vector<std::string> pieces;
  auto add = [&](const Block& b) {
    std::string piece;
    if (auto* pic = std::get_if<PictureBlock>(&b)) piece = pic->markdown;
    else piece = render_paragraph(std::get<Paragraph>(b), mode);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  };
  for (const Block& b : c.blocks) add(b);
  // Renders the paragraph that no end_paragraph has closed yet; an empty one yields no piece and
  // so no stray separator.
  add(Paragraph{c.current, c.heading});
  const std::string_view sep = mode == RenderMode::document ? "\n\n" : " ";
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

std::string escape_markdown(std::string_view text, bool line_start) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    bool escape = ch == '*' || ch == '<' || ch == '[' || ch == '\\' || ch == ']' || ch == '_' || ch == '`';
    // One '~' is plain text, two open a strikethrough: "a~b" stays as it is, "~~" has both
    // escaped.
    if (ch == '~') escape = (i > 0 && text[i - 1] == '~') || (i + 1 < text.size() && text[i + 1] == '~');
    if (escape) out += '\\';
    out += ch;
  }
  if (!line_start || out.empty()) return out;
  if (out[0] == '#' || out[0] == '>') return "\\" + out;
  if ((out[0] == '+' || out[0] == '-') && out.size() > 1 && out[1] == ' ') return "\\" + out;
  // A Markdown list number has at most nine digits. Counting stops at ten, so longer numbers fail
  // the test; "12. x" becomes "12\. x".
  std::size_t digits = 0;
  while (digits < out.size() && digits < 10 && out[digits] >= '0' && out[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 9 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) {
    const bool ends = digits + 1 == out.size();
    if (ends || out[digits + 1] == ' ') out.insert(digits, "\\");
  }
  return out;
}

std::string assemble_output(std::string_view body, const std::vector<std::string>& footnotes) {
  std::string out(body);
  // Numbers follow the vector order from 1, so references in the body must have been numbered the
  // same way.
  for (std::size_t i = 0; i < footnotes.size(); ++i) {
    out += "\n\n[^";
    out += std::to_string(i + 1);
    out += "]: ";
    out += footnotes[i];
  }
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace zazuv::rtf
