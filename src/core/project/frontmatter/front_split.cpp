/*
 * Finds the fences by walking over the lines, without reading the YAML between them. Whichever way
 * a split ends, head followed by body is the whole text again, so one part can be replaced while
 * the other keeps its bytes.
 */
#include "core/project/frontmatter/front_split.hpp"

namespace zazuv::frontmatter {

namespace {

std::size_t mark_length(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// A closing fence once its "\n" and then its "\r" are dropped.
bool is_closing_fence(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line == "---" || line == "...";
}

}  // namespace

FrontSplit split_as_body(std::string_view text) {
  std::size_t mark = mark_length(text);
  FrontSplit out;
  out.head = text.substr(0, mark);
  out.body = text.substr(mark);
  return out;
}

FrontSplit split(std::string_view text) {
  std::size_t mark = mark_length(text);
  std::string_view rest = text.substr(mark);
  std::size_t fence_len = 0;
  std::string_view newline;
  if (rest.starts_with("---\n")) {
    fence_len = 4;
    newline = "\n";
  } else if (rest.starts_with("---\r\n")) {
    fence_len = 5;
    newline = "\r\n";
  } else {
    return split_as_body(text);
  }
  std::size_t yaml_start = mark + fence_len;
  std::size_t pos = yaml_start;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // The last line may have no line break; it then ends at the end of the text, so a closing
    // fence there still counts and the body is empty.
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (is_closing_fence(text.substr(pos, end - pos))) {
      // For "---\nid: a\n---\nHi" the YAML starts at 4, the closing fence at 10 and the body at
      // 14.
      FrontSplit out;
      out.head = text.substr(0, end);
      out.yaml = text.substr(yaml_start, pos - yaml_start);
      out.body = text.substr(end);
      out.has_front_matter = true;
      out.newline = newline;
      return out;
    }
    pos = end;
  }
  return split_as_body(text);
}

// The YAML must end with a line break, or the closing fence would be joined to its last line. The
// 8 is two fence lines of four bytes.
std::string fence(std::string_view yaml) {
  std::string out;
  out.reserve(yaml.size() + 8);
  out += "---\n";
  out += yaml;
  out += "---\n";
  return out;
}

}  // namespace zazuv::frontmatter
