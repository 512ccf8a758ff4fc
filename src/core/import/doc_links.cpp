/*
 * Points the links in an imported Markdown body at the files their documents were written to.
 * destinations finds each link destination as a byte range of the body, from inline links and from
 * reference definitions, and relink_body walks these ranges from left to right, copying the text
 * between them unchanged. Both work on offsets into the same body, so the ranges have to come
 * sorted.
 */
#include "core/import/doc_links.hpp"

#include <algorithm>
#include <optional>

#include "core/assets/image_link.hpp"
#include "core/assets/image_scan.hpp"
#include "core/import/markdown_import.hpp"
#include "core/text/prose_regions.hpp"

namespace zazuv::import {

namespace {

// A link destination as the text writes it (between the angle brackets
// when it has them), and its text with the escapes removed.
struct Destination {
  // Byte offsets into the body, with end one past the last byte. They measure the escaped text, so
  // target can be shorter than end - start.
  std::size_t start = 0;
  std::size_t end = 0;
  std::string target;
};

bool inside(const std::vector<text::Region>& regions, std::size_t at) {
  return std::any_of(regions.begin(), regions.end(),
                     [at](const text::Region& r) { return at >= r.start && at < r.end; });
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A backslash goes only before ASCII punctuation: "a\_b" becomes "a_b", while "a\b" and a
// backslash at the very end stay as they are.
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) ++i;
    out += s[i];
  }
  return out;
}

// The destination of the link reference definition ("[label]: dest") that
// starts the line at `at`, if one does. Only called for lines the parse
// left outside prose and code, where such a line is a definition.
std::optional<Destination> definition_at(std::string_view body, std::size_t at) {
  std::size_t i = at;
  while (i < body.size() && i - at < 3 && body[i] == ' ') ++i;
  // Up to three spaces of indent were skipped, so a fourth one is met here and refused.
  if (i >= body.size() || body[i] != '[') return std::nullopt;
  const std::size_t label = ++i;
  while (i < body.size() && body[i] != ']') {
    if (body[i] == '[' || body[i] == '\n') return std::nullopt;
    // An escaped bracket does not close the label. The jump of two can land past the end of the
    // body, which the next check catches.
    i += body[i] == '\\' ? 2 : 1;
  }
  if (i == label || i + 1 >= body.size() || body[i + 1] != ':') return std::nullopt;
  i += 2;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t')) ++i;
  Destination d;
  if (i < body.size() && body[i] == '<') {
    // The range leaves out the angle brackets, so they stay in place around a replaced
    // destination.
    d.start = ++i;
    while (i < body.size() && body[i] != '>') {
      if (body[i] == '<' || body[i] == '\n') return std::nullopt;
      i += body[i] == '\\' ? 2 : 1;
    }
    if (i >= body.size()) return std::nullopt;
  } else {
    // A bare destination runs to the first space, control character or DEL. In "[a]: b.md "T"" the
    // range covers "b.md" and the title stays outside. The unsigned cast keeps the bytes of
    // non-ASCII letters in.
    d.start = i;
    while (i < body.size() && static_cast<unsigned char>(body[i]) > 0x20 && body[i] != 0x7F) ++i;
    if (i == d.start) return std::nullopt;
  }
  d.end = i;
  d.target = unescaped(body.substr(d.start, d.end - d.start));
  return d;
}

// The destinations of the inline links in prose and of the link reference
// definitions, in text order.
std::vector<Destination> destinations(std::string_view body) {
  std::vector<Destination> out;
  const std::vector<assets::TextLink> links = assets::find_text_links(body);
  const bool may_define = body.find("]:") != std::string_view::npos;
  // Neither kind of link can occur, so the block parse is spared.
  if (links.empty() && !may_define) return out;
  const text::BlockRegions blocks = text::block_regions(body);
  for (const assets::TextLink& link : links)
    if (inside(blocks.prose, link.start)) out.push_back({link.dest_start, link.dest_end, link.target});
  if (!may_define) return out;
  for (std::size_t at = 0; at < body.size();) {
    if (!inside(blocks.prose, at) && !inside(blocks.verbatim, at))
      if (auto d = definition_at(body, at)) out.push_back(std::move(*d));
    const std::size_t line_end = body.find('\n', at);
    if (line_end == std::string_view::npos) break;
    at = line_end + 1;
  }
  // The definitions were appended after all the inline links. relink_body copies forward only and
  // needs rising offsets.
  std::sort(out.begin(), out.end(), [](const Destination& a, const Destination& b) { return a.start < b.start; });
  return out;
}

}  // namespace

std::string relink_body(std::string_view body, std::string_view source, std::string_view written,
                        const WrittenDocs& docs, std::vector<ImportIssue>& issues) {
  const std::string source_folder = folder_of(source);
  const std::string written_folder = folder_of(written);
  std::string out;
  std::size_t at = 0;
  for (const Destination& dest : destinations(body)) {
    const std::string_view target = dest.target;
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    // An empty path, as in "#part", points into the same document.
    if (path.empty() || path.starts_with('/') || has_scheme(path)) continue;
    const std::string decoded = assets::percent_decode(path).value_or(std::string(path));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
    // file name.
    if (!is_markdown_file(decoded.substr(decoded.rfind('/') + 1))) continue;
    const auto resolved = resolve_against(source_folder, decoded);
    const auto found = resolved ? docs.find(*resolved) : docs.end();
    if (found == docs.end()) {
      issues.push_back(ImportIssue{ImportIssueKind::link_missing, std::string(source), std::string(target)});
      continue;
    }
    // A link that still reaches its document is left as written.
    if (resolve_against(written_folder, decoded) == found->second) continue;
    const std::string_view raw = body.substr(dest.start, dest.end - dest.start);
    // Searched again in the raw text, because offsets in the unescaped target may differ. For
    // "b.md#s" only "b.md" is replaced and "#s" is copied as written.
    const std::size_t rest = raw.find_first_of("?#");
    out += body.substr(at, dest.start - at);
    out += assets::relative_link(written, found->second);
    if (rest != std::string_view::npos) out += raw.substr(rest);
    at = dest.end;
  }
  // Skipped links never moved `at`, so their text is copied here or with the next replaced link.
  // With no link replaced this is the whole body.
  out += body.substr(at);
  return out;
}

}  // namespace zazuv::import
