/*
 * Turns the HTML of a page into Markdown with a title and optional byline and site name, or into a
 * no_article failure. html_to_markdown runs the stages in a fixed order: a check on the raw text,
 * parsing, sanitize on the tree, the search for the article, and rendering. String passes follow,
 * which drop script links, take out needless escapes and trim, and the readable characters are
 * counted last. Every pass takes the whole Markdown and returns a new string, so the stages share
 * no state but the parsed tree.
 */
#include "core/clip/html_to_markdown.hpp"

#include "core/clip/ascii_text.hpp"

#include <vector>

#include "base/unicode.hpp"
#include "core/clip/article.hpp"
#include "core/clip/dom.hpp"
#include "core/clip/element_precheck.hpp"
#include "core/clip/markdown_render.hpp"
#include "core/clip/selector.hpp"
#include "core/clip/url_text.hpp"
#include "core/research/research_folder.hpp"
#include "core/research/research_names.hpp"
#include "core/text/pattern.hpp"

namespace zazuv::clip {
namespace {

constexpr std::string_view kEmbedded =
    "iframe, frame, frameset, object, embed, applet, template, noembed, noframes, meta[http-equiv]";


bool is_script_address(std::string_view value) {
  // Trimming and lower-casing come first so that a value like " JavaScript:x" is caught as well.
  const std::string v = ascii::lower(unicode::trim_white_space(value));
  return v.starts_with("javascript:") || v.starts_with("vbscript:");
}

// Embedded documents and plug-ins, refresh and other http-equiv meta
// elements, event handler attributes and script addresses are taken out of
// the page before anything of it is read.
void sanitize(Document& doc) {
  // Parsed on the first call and kept. kEmbedded has to stay a selector that parse accepts, as the
  // result is used without a test.
  static const std::optional<Selector> embedded = Selector::parse(kEmbedded);
  remove_matching(doc.root(), *embedded);
  for (Node* e : elements_below(doc.root())) {
    std::erase_if(e->attrs, [](const Attribute& a) {
      // The prefix alone decides, so no list of event names has to be kept up to date.
      if (a.name.starts_with("on")) return true;
      return (a.name == "href" || a.name == "src") && is_script_address(a.value);
    });
  }
}

// Replaces every match of `pattern` in `text` by `with(match groups)`.
template <typename With>
std::string replace_all(const text::Pattern& pattern, std::string_view text, With with) {
  std::string out;
  std::vector<std::size_t> groups;
  std::size_t at = 0;
  // groups[0] and groups[1] bound the whole match, and the pairs after them bound the captures. An
  // `at` equal to the size is still tried, since a pattern may match the empty end.
  while (at <= text.size() && pattern.find_from(text, at, groups) == text::MatchStatus::found) {
    out.append(text.substr(at, groups[0] - at));
    out += with(text, groups);
    // After an empty match the search moves on by one byte, and that byte is copied, so the loop
    // ends and no text is lost.
    at = groups[1] > groups[0] ? groups[1] : groups[0] + 1;
    if (groups[1] == groups[0] && groups[0] < text.size()) out += text[groups[0]];
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

bool is_blank_ascii(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}


// A backslash and the character after it are handled as a pair. An escaped backtick therefore does
// not open a code span, and the second half of `\\` does not begin another escape.
std::string unescape_line(std::string_view line) {
  std::string out;
  bool in_code = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') {
      in_code = !in_code;
      out += c;
      continue;
    }
    if (c != '\\' || in_code || i + 1 >= line.size()) {
      out += c;
      continue;
    }
    const char e = line[i + 1];
    bool drop = false;
    switch (e) {
      case '"':
      case '(':
      case ')':
        drop = true;
        break;
      case '!':
        // Before "[" the escape stays, because a bare "!" would turn the link after it into a
        // picture.
        drop = i + 2 >= line.size() || line[i + 2] != '[';
        break;
      case '#':
      case '+':
        // These mark headings and lists only at the start of a line: `a \# b` loses its backslash,
        // `\# b` keeps it.
        drop = !is_blank_ascii(out);
        break;
      case '.': {
        std::string_view so_far = out;
        while (!so_far.empty() && (so_far.front() == ' ' || so_far.front() == '\t')) so_far.remove_prefix(1);
        const bool next_blank = i + 2 >= line.size() || ascii::is_blank(line[i + 2]);
        // The escape is needed only where a number and a dot would start a list item: `12\. x`
        // keeps it, `3\.5` becomes `3.5`.
        drop = so_far.empty() || !all_digits(so_far) || !next_blank;
        break;
      }
      default:
        break;
    }
    if (!drop) out += c;
    out += e;
    ++i;
  }
  return out;
}

}  // namespace

std::string unescape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool fenced = false;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t nl = text.find('\n', at);
    const bool last = nl == std::string_view::npos;
    if (last) nl = text.size();
    const std::string_view line = text.substr(at, nl - at);
    std::string_view lead = line;
    while (!lead.empty() && ascii::is_blank(lead.front())) lead.remove_prefix(1);
    if (lead.starts_with("```")) {
      fenced = !fenced;
      out += line;
    } else if (fenced) {
      out += line;
    } else {
      out += unescape_line(line);
    }
    if (last) break;
    out += '\n';
    at = nl + 1;
  }
  return out;
}

std::string drop_script_links(std::string_view markdown) {
  static const text::Pattern links(R"((?i)\[([^\]]*)\]\(\s*(?:javascript|vbscript|data):[^)]*\))");
  // Groups 2 and 3 bound the link text, so `[run](javascript:go)` becomes `run`. The target is
  // taken up to the first ")", which suits link_target, as it percent-encodes parentheses.
  return replace_all(links, markdown, [](std::string_view t, const std::vector<std::size_t>& g) {
    return std::string(t.substr(g[2], g[3] - g[2]));
  });
}

std::size_t content_chars(std::string_view markdown) {
  static const text::Pattern targets(R"(\]\([^)]*\))");
  // Targets go first so that long addresses do not count as content: `[Home](/a) - 1` is reduced
  // to `[Home] - 1` and counts 5.
  const std::string bare = replace_all(targets, markdown, [](std::string_view, const std::vector<std::size_t>&) {
    return std::string("]");
  });
  std::size_t n = 0;
  for (char32_t c : unicode::to_utf32(bare)) {
    if (unicode::is_white_space(c)) continue;
    switch (c) {
      case U'#': case U'*': case U'_': case U'[': case U']': case U'!': case U'>': case U'`': case U'\\':
      case U'-': case U'|':
        continue;
      default:
        ++n;
    }
  }
  return n;
}

std::optional<std::string> clean_meta_text(std::string_view text) {
  std::string clean = research::collapse_spaces_clip(text, kClipTitleLimit);
  if (clean.empty()) return std::nullopt;
  return clean;
}

std::expected<ConvertedPage, Failure> html_to_markdown(std::string_view html, std::string_view final_url) {
  // Tested on the raw text before a tree is built from it. This is the one failure here that
  // carries a message.
  if (!precheck_elements(html)) return std::unexpected(Failure{ClipFailure::no_article, std::string(kTooManyElements)});
  const ArticleSettings settings;
  std::optional<Document> doc = parse_html(html, settings.max_elements);
  if (!doc) return std::unexpected(Failure{ClipFailure::no_article, std::nullopt});
  sanitize(*doc);
  std::optional<Article> article = find_article(*doc, settings);
  if (!article) return std::unexpected(Failure{ClipFailure::no_article, std::nullopt});
  std::string markdown = render_markdown(article->content, final_url);
  markdown = drop_script_links(markdown);
  markdown = research::normalize_newlines(unicode::trim_white_space(unescape_markdown(markdown)));
  // Counted on the finished text: 139 readable characters fail, 140 pass.
  if (content_chars(markdown) < kMinContentChars) return std::unexpected(Failure{ClipFailure::no_article, std::nullopt});
  ConvertedPage page;
  // A title that is missing or blank after folding gives way to the host of the final address.
  page.title = clean_meta_text(article->title).value_or(url_host(final_url));
  page.byline = article->byline ? clean_meta_text(*article->byline) : std::nullopt;
  page.site_name = article->site_name ? clean_meta_text(*article->site_name) : std::nullopt;
  page.markdown = std::move(markdown);
  return page;
}

}  // namespace zazuv::clip
