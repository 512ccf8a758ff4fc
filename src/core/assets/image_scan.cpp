/*
 * Finds inline Markdown links and images by byte offset, without building a document tree. The
 * text is first copied with its fenced code turned into spaces, then scan_links walks the copy and
 * hands each candidate bracket to link_at, which returns a whole link or nothing. Offsets are the
 * same in both texts, so structure is read from the copy and link text is taken from the original.
 * The public functions filter that one list into images or plain links, and image_target_set
 * resolves the images to project paths.
 */
#include "core/assets/image_scan.hpp"

#include <optional>
#include <unordered_set>

#include "base/unicode.hpp"
#include "core/assets/image_link.hpp"

namespace zazuv::assets {

namespace {

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t run_of(std::string_view text, std::size_t at, char c) {
  std::size_t n = 0;
  while (at + n < text.size() && text[at + n] == c) ++n;
  return n;
}

// Every byte but line breaks becomes a space, so offsets stay those of the
// input (a UTF-8 character becomes as many spaces as its length).
void blank_line(std::string& out, std::string_view line) {
  for (char c : line) out.push_back(c == '\n' || c == '\r' ? c : ' ');
}

// Fenced code blanked out, every other line copied.
std::string blank_fences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char fence = 0;
  std::size_t fence_len = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(at, end - at);
    const std::size_t indent = run_of(line, 0, ' ');
    if (fence == 0) {
      if (indent <= 3) {
        for (char c : {'`', '~'}) {
          const std::size_t n = run_of(line, indent, c);
          if (n >= 3) {
            fence = c;
            fence_len = n;
            break;
          }
        }
      }
      if (fence != 0) {
        blank_line(out, line);
      } else {
        out.append(line);
      }
    } else {
      if (indent <= 3) {
        const std::size_t n = run_of(line, indent, fence);
        // A closing run must be at least as long as the opening one, so "```" does not close
        // "````". A fence that is never closed blanks the rest of the text.
        if (n >= fence_len) {
          bool only_space = true;
          for (char c : line.substr(indent + n)) {
            if (!is_space(c) && c != '\f' && c != '\v') only_space = false;
          }
          if (only_space) fence = 0;
        }
      }
      blank_line(out, line);
    }
    at = end;
  }
  return out;
}

void skip_white(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_space(s[i])) ++i;
}

// The link whose "[" is at `open`, or none when the candidate is abandoned.
std::optional<TextLink> link_at(std::string_view input, std::string_view s, std::size_t open) {
  // Starts on the '[' itself, so depth is 1 after the first step and the matching ']' is the one
  // met at depth 1. Nested pairs, as in "[a [b] c]", only move the count.
  std::size_t i = open;
  int depth = 0;
  std::optional<std::size_t> close;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      // Passes over the escaped character, so "\]" does not close the text. This may step beyond
      // the end, which the loop condition catches.
      i += 2;
      continue;
    }
    if (c == '`') {
      i = skip_code_span(s, i);
      continue;
    }
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth == 1) {
        close = i;
        break;
      }
      --depth;
    }
    ++i;
  }
  if (!close) return std::nullopt;
  i = *close + 1;
  if (i >= s.size() || s[i] != '(') return std::nullopt;
  ++i;
  skip_white(s, i);
  TextLink link;
  std::string dest;
  if (i < s.size() && s[i] == '<') {
    link.dest_start = ++i;
    while (true) {
      if (i >= s.size() || s[i] == '\n' || s[i] == '<') return std::nullopt;
      if (s[i] == '>') {
        link.dest_end = i++;
        break;
      }
      // The backslash is dropped only before ASCII punctuation; before anything else it stays part
      // of the destination.
      if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) ++i;
      dest.push_back(s[i++]);
    }
  } else {
    link.dest_start = i;
    int parens = 0;
    while (i < s.size()) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c <= 0x20 || c == 0x7F) break;
      if (c == '(') {
        ++parens;
      } else if (c == ')') {
        // A ')' without a partner ends the destination, while balanced pairs belong to it:
        // "(a(b).png)" gives "a(b).png".
        if (parens == 0) break;
        --parens;
      } else if (c == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
        // Moves on to the escaped character, which is pushed below without being counted, so "\)"
        // neither ends the destination nor unbalances it.
        ++i;
      }
      dest.push_back(s[i++]);
    }
    link.dest_end = i;
  }
  skip_white(s, i);
  // A title may follow the destination. It is passed over and not kept, but one left open abandons
  // the whole candidate.
  if (i < s.size() && (s[i] == '"' || s[i] == '\'' || s[i] == '(')) {
    const char closer = s[i] == '(' ? ')' : s[i];
    ++i;
    while (true) {
      if (i >= s.size()) return std::nullopt;
      if (s[i] == '\\') {
        i += 2;
        continue;
      }
      if (s[i] == closer) {
        ++i;
        break;
      }
      ++i;
    }
    skip_white(s, i);
  }
  if (i >= s.size() || s[i] != ')') return std::nullopt;
  if (!unicode::is_valid_utf8(dest)) return std::nullopt;
  // Taken from the input, because the copy holds spaces where fenced code stood.
  link.text = std::string(input.substr(open + 1, *close - open - 1));
  link.target = std::move(dest);
  link.start = open;
  link.end = i + 1;
  return link;
}

}  // namespace

// The position must be on a backtick: otherwise n is 0, the result equals the position, and a
// scanning loop would not advance. Runs of another length are passed over whole, so "``a`b``" ends
// at the second double run.
std::size_t skip_code_span(std::string_view text, std::size_t at) {
  const std::size_t n = run_of(text, at, '`');
  std::size_t i = at + n;
  while (i < text.size()) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    const std::size_t m = run_of(text, i, '`');
    if (m == n) return i + m;
    i += m;
  }
  return at + n;
}

namespace {

struct FoundLink {
  TextLink link;
  bool image = false;
};

// The links of a text in order, outside fenced code and code spans. Without
// `plain` only images are tried, so that an image inside a link's text is
// found too; with it a "[" starts a link as well, and an image is taken
// whole.
std::vector<FoundLink> scan_links(std::string_view text, bool plain) {
  const std::string s = blank_fences(text);
  std::vector<FoundLink> links;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const bool image = c == '!' && i + 1 < s.size() && s[i + 1] == '[';
    if (c == '\\') {
      // After "\[" no link starts, but after "\!" the scan stands on the next character, so a "["
      // there can still open a plain link.
      i += 2;
    } else if (c == '`') {
      i = skip_code_span(s, i);
    } else if (image || (plain && c == '[')) {
      if (auto link = link_at(text, s, image ? i + 1 : i)) {
        i = link->end;
        links.push_back({std::move(*link), image});
      } else {
        // A failed candidate loses only its opening marks, so a link within it is still found: in
        // "[a [b](c)" the first '[' never closes, and the scan goes on to "[b](c)".
        i += image ? 2 : 1;
      }
    } else {
      ++i;
    }
  }
  return links;
}

}  // namespace

std::vector<ImageLink> find_image_links(std::string_view text) {
  std::vector<ImageLink> links;
  // The inner link starts at its '[', so one is taken off to reach the '!'.
  for (FoundLink& f : scan_links(text, false))
    links.push_back(ImageLink{std::move(f.link.text), std::move(f.link.target), f.link.start - 1, f.link.end});
  return links;
}

std::vector<TextLink> find_text_links(std::string_view text) {
  std::vector<TextLink> links;
  // Images are scanned and then dropped; if they were not recognized, the "[" of "![alt](x)" would
  // be taken for a plain link.
  for (FoundLink& f : scan_links(text, true))
    if (!f.image) links.push_back(std::move(f.link));
  return links;
}

std::vector<std::string> image_target_set(std::string_view doc_path, std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const ImageLink& link : find_image_links(text)) {
    auto path = resolve_image_link(doc_path, link.target);
    if (!path || !path->starts_with("_assets/") || !is_image_path(*path)) continue;
    // The set gets its own copy, so the path can still be moved into the result.
    if (seen.insert(*path).second) out.push_back(std::move(*path));
  }
  return out;
}

}  // namespace zazuv::assets
