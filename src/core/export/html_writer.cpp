/*
 * Renders a book as XHTML-style markup, either one self-contained page or sections for an EPUB
 * package; the context's `epub` flag picks the variant. The section functions call render_blocks,
 * which calls render_inlines, and both append to one output string. The context is shared state:
 * picture sources must be filled in before rendering, and each note reference rendered is recorded
 * in it. notes_section reads those records to link back, so the same context must go through the
 * chapters first.
 */
#include "core/export/html_writer.hpp"

#include <fmt/format.h>

#include "base/base64.hpp"
#include "core/export/link_scheme.hpp"

namespace zazuv::export_::html {

namespace {

constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";

void wrap(std::string_view name, const std::vector<Inline>& c, std::string_view prefix, HtmlContext& ctx,
          std::string& out) {
  out += "<";
  out += name;
  out += ">";
  render_inlines(c, prefix, ctx, out);
  out += "</";
  out += name;
  out += ">";
}

bool inlines_have_marks(const std::vector<Inline>& list) {
  for (const Inline& i : list) {
    if (i.kind == Inline::Kind::ins || i.kind == Inline::Kind::del) return true;
    if (inlines_have_marks(i.c)) return true;
  }
  return false;
}

bool blocks_have_marks(const std::vector<Block>& list) {
  for (const Block& b : list) {
    if ((b.kind == Block::Kind::para || b.kind == Block::Kind::heading) && inlines_have_marks(b.c)) return true;
    if (blocks_have_marks(b.blocks)) return true;
    for (const auto& item : b.items)
      if (blocks_have_marks(item)) return true;
  }
  return false;
}

// Builds a quoted CSS string that can sit inside a style element. Quotes, backslashes and markup
// characters become hex escapes, and the space after each ends the escape: a quote before the
// letter b gives `\22 b`, whereas `\22b` would be read as one longer code.
std::string css_string(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '"' || c == '&' || c == '<' || c == '>' || c == '\\') {
      out += fmt::format("\\{:x} ", c);
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      ++i;  // U+0080 to U+009F
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

// Serves element text and double-quoted attributes; single quotes pass unchanged, so an attribute
// holding the result must use double quotes. Characters that XML 1.0 forbids, such as U+0001, are
// removed, since one of them would make an XHTML document fail to parse.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      default: break;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // These are the UTF-8 bytes of U+FFFE and U+FFFF, which XML excludes; the jump of 2 plus the
    // loop's own step passes all three.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The result holds only ASCII letters, digits and hyphens, so write_book can put it into
// attributes unescaped. Characters are checked, not the tag's structure: "pt-BR" is kept, "en_US"
// falls back to "en".
std::string document_lang(std::string_view lang) {
  if (lang.empty() || lang.size() > 35) return "en";
  for (char c : lang)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return "en";
  return std::string(lang);
}

HtmlContext new_context(bool epub) {
  HtmlContext ctx;
  ctx.epub = epub;
  return ctx;
}

// Keys are the asset paths that image blocks carry, so render_blocks can look them up. `epub` must
// be set before this call, as it decides between a package path and a data URL with the bytes
// embedded, which base64 makes about a third larger.
void add_picture_sources(HtmlContext& ctx, const ExportBook& book) {
  for (const auto& [asset, img] : book.image_table) {
    std::string src = ctx.epub ? "images/" + img.file : "data:" + img.mime + ";base64," + base64::encode(img.bytes);
    ctx.pictures[asset] = {std::move(src), img.width, img.height};
  }
}

bool book_has_marks(const ExportBook& book) {
  for (const Division& d : book.divisions)
    for (const Chapter& c : d.chapters)
      for (const Scene& s : c.scenes)
        if (blocks_have_marks(s.blocks)) return true;
  for (const Note& n : book.notes)
    if (blocks_have_marks(n.blocks)) return true;
  return false;
}

// The first link shows a bare arrow, later ones the arrow with their position, 2, 3 and so on.
// U+FE0E asks for the arrow as text, not as an emoji.
std::vector<std::string> back_links(const std::vector<std::pair<std::string, std::string>>& refs) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    std::string label = "\u21A9\uFE0E";
    if (i > 0) label += std::to_string(i + 1);
    out.push_back(fmt::format(" <a href=\"{}#{}\" role=\"doc-backlink\" title=\"Back\">{}</a>", escape(refs[i].first),
                              escape(refs[i].second), label));
  }
  return out;
}

void render_inlines(const std::vector<Inline>& inlines, std::string_view prefix, HtmlContext& ctx, std::string& out) {
  for (const Inline& i : inlines) {
    switch (i.kind) {
      case Inline::Kind::text:
        out += escape(i.v);
        break;
      case Inline::Kind::emph:
        wrap("em", i.c, prefix, ctx, out);
        break;
      case Inline::Kind::strong:
        wrap("strong", i.c, prefix, ctx, out);
        break;
      case Inline::Kind::strike:
        wrap("s", i.c, prefix, ctx, out);
        break;
      case Inline::Kind::code:
        out += "<code>" + escape(i.v) + "</code>";
        break;
      case Inline::Kind::link:
        // The link's text stays and only the anchor is dropped. In EPUB this also covers a URL
        // without a scheme, which would be resolved as a path inside the package.
        if (is_script_url(i.url) || (ctx.epub && !has_scheme(i.url))) {
          render_inlines(i.c, prefix, ctx, out);
          break;
        }
        out += "<a href=\"" + escape(i.url) + "\"";
        if (!i.title.empty()) out += " title=\"" + escape(i.title) + "\"";
        out += ">";
        render_inlines(i.c, prefix, ctx, out);
        out += "</a>";
        break;
      case Inline::Kind::br:
        out += "<br />\n";
        break;
      case Inline::Kind::note: {
        // Ids stay distinct when a note is cited repeatedly: note 3 gives ref-3, then ref-3-2,
        // then ref-3-3. The id must be built before the push, since it depends on how many
        // references are already recorded.
        auto& refs = ctx.note_refs[i.n];
        std::string ref_id = refs.empty() ? fmt::format("ref-{}", i.n) : fmt::format("ref-{}-{}", i.n, refs.size() + 1);
        refs.emplace_back(ctx.file_name, ref_id);
        // `prefix` is empty when the notes are on the same page and otherwise names the document
        // that holds them.
        out += fmt::format("<sup><a id=\"{}\" href=\"{}#fn-{}\"{} role=\"doc-noteref\">{}</a></sup>", ref_id,
                           escape(prefix), i.n, ctx.epub ? " epub:type=\"noteref\"" : "", i.n);
        break;
      }
      case Inline::Kind::ins:
        wrap("ins", i.c, prefix, ctx, out);
        break;
      case Inline::Kind::del:
        wrap("del", i.c, prefix, ctx, out);
        break;
      case Inline::Kind::comment:
        // Only the commented passage is written; the comment's own text stays out of the output.
        render_inlines(i.c, prefix, ctx, out);
        break;
    }
  }
}

void render_blocks(const std::vector<Block>& blocks, std::string_view prefix, HtmlContext& ctx, std::string& out) {
  for (const Block& b : blocks) {
    switch (b.kind) {
      case Block::Kind::para:
        out += "<p>";
        render_inlines(b.c, prefix, ctx, out);
        out += "</p>\n";
        break;
      case Block::Kind::heading:
        // fmt prints the uint8_t level as a number, not a character. HTML has h1 to h6, so the
        // level must lie in that range.
        out += fmt::format("<h{}>", b.level);
        render_inlines(b.c, prefix, ctx, out);
        out += fmt::format("</h{}>\n", b.level);
        break;
      case Block::Kind::quote:
        out += "<blockquote>\n";
        render_blocks(b.blocks, prefix, ctx, out);
        out += "</blockquote>\n";
        break;
      case Block::Kind::list:
        if (!b.ordered)
          out += "<ul>";
        else if (b.start == 1)
          out += "<ol>";
        else
          out += fmt::format("<ol start=\"{}\">", b.start);
        out += "\n";
        for (const auto& item : b.items) {
          out += "<li>";
          render_blocks(item, prefix, ctx, out);
          out += "</li>\n";
        }
        out += b.ordered ? "</ol>\n" : "</ul>\n";
        break;
      case Block::Kind::code_block:
        out += "<pre><code>" + escape(b.v) + "</code></pre>\n";
        break;
      case Block::Kind::scene_break:
        out += "<hr class=\"scene-break\" />\n";
        break;
      case Block::Kind::image: {
        // An image without a picture, or with one not in the table, writes nothing, caption
        // included.
        if (!b.asset) break;
        auto it = ctx.pictures.find(*b.asset);
        if (it == ctx.pictures.end()) break;
        out += fmt::format(
            "<figure class=\"image\"><img src=\"{}\" alt=\"{}\" width=\"{}\" height=\"{}\" style=\"max-width: 100%; "
            "height: auto;\" />",
            escape(it->second.src), escape(b.alt), it->second.width, it->second.height);
        if (!b.alt.empty()) out += "<figcaption>" + escape(b.alt) + "</figcaption>";
        out += "</figure>\n";
        break;
      }
    }
  }
}

std::string title_page(const ExportBook& book) {
  std::string out = "<section class=\"title-page\">\n<h1 class=\"title\">" + escape(book.title) + "</h1>\n";
  if (book.author) out += "<p class=\"author\">" + escape(*book.author) + "</p>\n";
  return out + "</section>\n";
}

std::string part_section(std::string_view title) {
  return "<section class=\"part\">\n<h1>" + escape(title) + "</h1>\n</section>\n";
}

std::string chapter_section(const ExportBook& book, const Chapter& chapter, std::uint32_t number,
                            std::string_view prefix, HtmlContext& ctx) {
  std::string out = fmt::format("<section class=\"chapter\" id=\"ch-{}\">\n", number);
  if (chapter.title)
    out += fmt::format("<h{0}>{1}</h{0}>\n", book.chapter_level, escape(*chapter.title));
  bool first = true;
  for (const Scene& s : chapter.scenes) {
    if (!first) out += "<hr class=\"scene-break\" />\n";
    first = false;
    render_blocks(s.blocks, prefix, ctx, out);
  }
  return out + "</section>\n";
}

// The ordered list shows positions, not `n`, so `book.notes` must be in number order from 1 for
// the visible numbers to match the references.
std::string notes_section(const ExportBook& book, HtmlContext& ctx) {
  std::string out = ctx.epub ? "<section class=\"notes\" epub:type=\"endnotes\" role=\"doc-endnotes\">\n"
                             : "<section class=\"notes\" role=\"doc-endnotes\">\n<hr />\n";
  out += "<ol>\n";
  for (const Note& n : book.notes) {
    out += fmt::format("<li id=\"fn-{}\"{}>", n.n, ctx.epub ? " epub:type=\"endnote\"" : "");
    // A fresh context keeps references found inside notes out of `ctx.note_refs`, which is read
    // below. The pictures must be copied over, or images in notes would be skipped.
    HtmlContext inner = new_context(ctx.epub);
    inner.pictures = ctx.pictures;
    std::string text;
    render_blocks(n.blocks, "", inner, text);
    std::string links;
    if (auto it = ctx.note_refs.find(n.n); it != ctx.note_refs.end())
      for (const std::string& l : back_links(it->second)) links += l;
    // Back links go inside the last paragraph when only whitespace follows it; 4 is the length of
    // its closing tag. A note that ends in a list, quote or code block has other closing tags at
    // its end, so the links get a paragraph of their own, without the leading space.
    std::size_t last = text.rfind("</p>");
    if (last != std::string::npos && text.find_first_not_of(" \t\r\n", last + 4) == std::string::npos) {
      text.insert(last, links);
    } else {
      std::size_t b = links.find_first_not_of(" \t\r\n");
      text += "<p>" + (b == std::string::npos ? std::string() : links.substr(b)) + "</p>\n";
    }
    out += text + "</li>\n";
  }
  return out + "</ol>\n</section>\n";
}

// The result goes into a style element as is, so new rules must not contain a less-than sign or an
// ampersand; css_string escapes those in the font name.
std::string style_sheet(const CompilePreset& preset, bool page_width, bool mark_rules) {
  std::string out = "body { font-family: " + css_string(preset.font) + ", serif; line-height: 1.5; }\n";
  out +=
      "h1, h2, h3, h4, h5, h6 { font-weight: normal; line-height: 1.25; }\n"
      "h1, h2 { text-align: center; margin: 2em 0 1.5em; }\n"
      ".title-page { text-align: center; margin: 4em 0; }\n"
      ".title-page .title { font-size: 2em; }\n"
      ".title-page .author { font-size: 1.2em; text-indent: 0; }\n"
      ".part { text-align: center; margin: 4em 0; }\n"
      "hr.scene-break { border: 0; height: 1.5em; margin: 1em 0; text-align: center; }\n"
      "hr.scene-break::after { content: \"\\2042\"; }\n"
      "blockquote { margin: 1em 2em; }\n"
      "pre { white-space: pre-wrap; font-size: 0.9em; }\n"
      "sup { line-height: 0; }\n"
      "figure.image { margin: 1.5em 0; text-align: center; }\n"
      "figure.image img { max-width: 100%; height: auto; }\n"
      "figcaption { font-size: 0.9em; font-style: italic; margin-top: 0.5em; text-indent: 0; }\n"
      ".notes { font-size: 0.9em; }\n";
  if (preset.paragraphs == CompileParagraphs::spaced) {
    out += "p { margin: 0 0 1em; text-indent: 0; }\n";
  } else {
    // Indents running paragraphs but not one that follows a heading, break or other block. The
    // longer selectors win over plain `p` by specificity.
    out +=
        "p { margin: 0; text-indent: 1.5em; }\n"
        "h1 + p, h2 + p, h3 + p, h4 + p, h5 + p, h6 + p, hr + p, blockquote + p, pre + p,\n"
        "ul + p, ol + p, section > p:first-child, blockquote p, li p, .notes p { text-indent: 0; }\n";
  }
  if (page_width) out += "body { max-width: 36em; margin: 0 auto; padding: 2em 1.25em; }\n";
  if (mark_rules)
    out +=
        "ins { text-decoration: underline; text-decoration-thickness: 1px; background: rgba(46, 125, 50, 0.12); }\n"
        "del { text-decoration: line-through; color: #8a3324; }\n";
  return out;
}

std::string write_book(const ExportBook& book, const CompilePreset& preset) {
  std::string lang = document_lang(book.lang);
  HtmlContext ctx = new_context(false);
  add_picture_sources(ctx, book);
  std::string body;
  if (book.title_page) body += title_page(book);
  std::uint32_t k = 0;
  for (const ChapterRef& ref : chapters_in_order(book)) {
    if (ref.part_title) body += part_section(*ref.part_title);
    // Chapter numbers start at 1 and run on across parts, which keeps the section ids distinct.
    // The empty prefix fits because the notes land on the same page.
    body += chapter_section(book, *ref.chapter, ++k, "", ctx);
  }
  if (!book.notes.empty()) body += notes_section(book, ctx);
  std::string out = "<!DOCTYPE html>\n";
  out += fmt::format("<html xmlns=\"{}\" lang=\"{}\" xml:lang=\"{}\">\n", kXhtmlNs, lang, lang);
  out += "<head>\n<meta charset=\"utf-8\" />\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n";
  out += "<title>" + escape(book.title) + "</title>\n";
  out += "<style>\n" + style_sheet(preset, true, book_has_marks(book)) + "</style>\n";
  out += "</head>\n<body>\n" + body + "</body>\n</html>\n";
  return out;
}

}  // namespace zazuv::export_::html
