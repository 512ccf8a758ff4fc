#pragma once
// The text an RTF reading collects, one container per text flow (the body,
// each footnote, annotation and field result), and its Markdown form.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zazuv::rtf {

struct StyledText {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool strike = false;
};
struct RawMarkdown {
  std::string text;
};
struct LineBreak {};
using InlineElement = std::variant<StyledText, RawMarkdown, LineBreak>;

struct Paragraph {
  std::vector<InlineElement> elements;
  int heading = 0;  // 0 body text, 1 to 3 headings
};
struct PictureBlock {
  std::string markdown;
};
using Block = std::variant<Paragraph, PictureBlock>;

struct RtfContainer {
  std::vector<Block> blocks;
  std::vector<InlineElement> current;
  int heading = 0;
};

enum class RenderMode { document, inline_text };

std::size_t new_container(std::vector<RtfContainer>& containers);
// Empty text is ignored; text with the same flags as the last element joins it.
void push_styled_text(RtfContainer& c, std::string_view text, bool bold, bool italic, bool strike);
void push_text(RtfContainer& c, std::string markdown);
void push_line_break(RtfContainer& c);
// The current elements become a paragraph (even an empty one) with the
// current heading level, which returns to 0.
void end_paragraph(RtfContainer& c);
void push_picture_block(RtfContainer& c, std::string markdown);

std::string render_markdown(const RtfContainer& c, RenderMode mode);
// `line_start`: the text starts a line in a document, without a marker or
// leading white space before it.
std::string escape_markdown(std::string_view text, bool line_start);
// The body, then "[^n]: text" per footnote, joined by blank lines, with a
// final line feed unless all is empty.
std::string assemble_output(std::string_view body, const std::vector<std::string>& footnotes);

}  // namespace zazuv::rtf
