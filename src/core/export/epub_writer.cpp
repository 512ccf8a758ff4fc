/*
 * Turns a book into the bytes of an EPUB 3 package. write_epub first renders the title page,
 * parts, chapters and notes into one ordered list of Pages, and that list then drives the
 * manifest, the spine, both tables of contents and the zip entries. File names and ids are
 * therefore decided once, when a Page is added. The HTML context is shared by the chapters and the
 * notes page, so it has to be set up before the first chapter and passed along in reading order.
 */
#include "core/export/epub_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/hash/blake3.hpp"
#include "base/hash/hash_hex.hpp"
#include "core/export/html_writer.hpp"
#include "core/export/zip_writer.hpp"

namespace zazuv::export_::epub {

namespace {

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct Page {
  std::string file;
  std::string id;
  // Pages without a value stay out of both tables of contents but are still part of the reading
  // order.
  std::optional<std::string> nav_title;
  // Depth in the contents: 1 for parts and chapters outside a part, 2 for chapters within one, 0
  // for pages that are not listed.
  int level = 0;
  std::string xhtml;
};

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string nav_document(const std::vector<Page>& pages, const std::string& lang, const std::string& heading) {
  std::string body = "<nav epub:type=\"toc\" id=\"toc\" role=\"doc-toc\">\n<h1>" + html::escape(heading) + "</h1>\n";
  body += "<ol>\n";
  bool part_open = false;
  for (const Page& p : pages) {
    if (!p.nav_title) continue;
    // A part leaves its list item and inner list open so that its chapters can nest inside. The
    // next entry at level 1 closes them, and the check after the loop does so for a part that
    // comes last.
    if (part_open && p.level < 2) {
      body += "</ol></li>\n";
      part_open = false;
    }
    body += "<li><a href=\"" + html::escape(p.file) + "\">" + html::escape(*p.nav_title) + "</a>";
    if (p.file.starts_with("part-")) {
      body += "<ol>\n";
      part_open = true;
    } else {
      body += "</li>\n";
    }
  }
  if (part_open) body += "</ol></li>\n";
  body += "</ol>\n</nav>\n";
  return xhtml_page(lang, heading, body);
}

std::string ncx(const std::vector<Page>& pages, const std::string& uid, const std::string& title) {
  // The depth is the deepest level listed: 2 as soon as one chapter lies within a part, otherwise
  // 1.
  int depth = 1;
  for (const Page& p : pages)
    if (p.nav_title) depth = std::max(depth, p.level);
  std::string out(kXmlDecl);
  out += "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n<head>\n";
  out += "<meta name=\"dtb:uid\" content=\"" + html::escape(uid) + "\"/>\n";
  out += fmt::format("<meta name=\"dtb:depth\" content=\"{}\"/>\n", depth);
  out += "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n";
  out += "</head>\n<docTitle><text>" + html::escape(title) + "</text></docTitle>\n<navMap>\n";
  bool part_open = false;
  int k = 0;
  for (const Page& p : pages) {
    if (!p.nav_title) continue;
    ++k;
    // Nesting works as in nav_document, but by leaving the part's navPoint open. playOrder simply
    // counts the listed entries from 1.
    if (part_open && p.level < 2) {
      out += "</navPoint>\n";
      part_open = false;
    }
    out += fmt::format("<navPoint id=\"np-{0}\" playOrder=\"{0}\"><navLabel><text>{1}</text></navLabel><content src=\"{2}\"/>",
                       k, html::escape(*p.nav_title), html::escape(p.file));
    if (p.file.starts_with("part-")) {
      out += "\n";
      part_open = true;
    } else {
      out += "</navPoint>\n";
    }
  }
  if (part_open) out += "</navPoint>\n";
  out += "</navMap>\n</ncx>\n";
  return out;
}

}  // namespace

std::string book_uuid(std::string_view id) {
  // The identifier depends on the book id alone, so exporting a book again gives the same one and
  // reading systems can recognise it.
  hash::Digest d = hash::blake3("zazuv-epub:" + std::string(id));
  // These two lines set the version and variant bits of a UUID, here version 5. A byte 0xA7 at
  // index 6 becomes 0x57, and 0xC3 at index 8 becomes 0x83. Only the first 16 bytes of the digest
  // are used, giving 32 hex digits in groups of 8, 4, 4, 4 and 12.
  d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x50);
  d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
  std::string hex = hash::to_hex(std::span<const std::uint8_t>(d.data(), 16));
  return "urn:uuid:" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12);
}

// body is inserted as finished markup and lang without escaping, so callers must prepare both;
// only the title is escaped here. A blank title becomes a dash, because the title element must not
// be empty.
std::string xhtml_page(std::string_view lang, std::string_view title, std::string_view body) {
  std::string out(kXmlDecl);
  out += "<!DOCTYPE html>\n";
  out += fmt::format(
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"{0}\" "
      "xml:lang=\"{0}\">\n",
      lang);
  out += "<head>\n<meta charset=\"utf-8\" />\n";
  out += "<title>" + (is_blank(title) ? std::string("\u2014") : html::escape(title)) + "</title>\n";
  out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\" />\n";
  out += "</head>\n<body>\n";
  out += body;
  out += "</body>\n</html>\n";
  return out;
}

// Escapes nothing, so values that may contain special characters are escaped by the caller.
// properties goes straight after the media type and has to bring its own leading space.
std::string manifest_item_line(std::string_view id, std::string_view href, std::string_view media_type,
                               std::string_view properties) {
  return fmt::format("    <item id=\"{}\" href=\"{}\" media-type=\"{}\"{}/>\n", id, href, media_type, properties);
}

Result<std::string> write_epub(const ExportBook& book, const CompilePreset& preset, std::string_view modified) {
  const std::string title = is_blank(book.title) ? "Untitled" : book.title;
  const std::string lang = html::document_lang(book.lang);
  const bool indonesian = lang.starts_with("id");
  const std::string notes_title = indonesian ? "Catatan" : "Notes";
  const std::string nav_heading = indonesian ? "Daftar Isi" : "Contents";
  const std::string uid = book_uuid(book.id);
  // Must be the file name given to the notes page below, or references from the chapters would
  // lead nowhere.
  const std::string notes_prefix = book.notes.empty() ? "" : "notes.xhtml";

  html::HtmlContext ctx = html::new_context(true);
  html::add_picture_sources(ctx, book);

  std::vector<Page> pages;
  if (book.title_page) {
    // The title page takes its title from the book, so a copy carries the fallback for a blank
    // one.
    ExportBook shown = book;
    shown.title = title;
    pages.push_back({"title.xhtml", "title", std::nullopt, 0, xhtml_page(lang, title, html::title_page(shown))});
  }
  std::uint32_t part = 0, chapter = 0;
  bool in_part = false;
  // Chapter numbers run on across divisions: if two parts have two chapters each, the second part
  // starts with chapter-3. This keeps file names and ids unique.
  for (const Division& d : book.divisions) {
    if (d.is_part) {
      ++part;
      pages.push_back({fmt::format("part-{}.xhtml", part), fmt::format("part-{}", part), d.title, 1,
                       xhtml_page(lang, d.title, html::part_section(d.title))});
    }
    in_part = d.is_part;
    for (const Chapter& c : d.chapters) {
      ++chapter;
      std::string file = fmt::format("chapter-{}.xhtml", chapter);
      // Has to be set before the chapter is rendered, since the context is reused from one chapter
      // to the next.
      ctx.file_name = file;
      // An untitled chapter is listed under the book's title, so it stays reachable from the
      // contents.
      std::string nav = c.title ? *c.title : title;
      std::string body = html::chapter_section(book, c, chapter, notes_prefix, ctx);
      pages.push_back({file, fmt::format("chapter-{}", chapter), nav, in_part ? 2 : 1, xhtml_page(lang, nav, body)});
    }
  }
  if (!book.notes.empty())
    pages.push_back({"notes.xhtml", "notes", std::nullopt, 0,
                     xhtml_page(lang, notes_title, html::notes_section(book, ctx))});

  std::string opf(kXmlDecl);
  opf += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" xml:lang=\"" +
         lang + "\">\n";
  opf += "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
  opf += "    <dc:identifier id=\"book-id\">" + uid + "</dc:identifier>\n";
  opf += "    <dc:title>" + html::escape(title) + "</dc:title>\n";
  if (book.author) opf += "    <dc:creator id=\"creator\">" + html::escape(*book.author) + "</dc:creator>\n";
  opf += "    <dc:language>" + lang + "</dc:language>\n";
  opf += "    <meta property=\"dcterms:modified\">" + html::escape(modified) + "</meta>\n";
  opf += "  </metadata>\n  <manifest>\n";
  opf += manifest_item_line("nav", "nav.xhtml", "application/xhtml+xml", " properties=\"nav\"");
  opf += manifest_item_line("ncx", "toc.ncx", "application/x-dtbncx+xml", "");
  opf += manifest_item_line("css", "style.css", "text/css", "");
  for (const Page& p : pages) opf += manifest_item_line(p.id, p.file, "application/xhtml+xml", "");
  std::size_t n = 0;
  // Paths in the manifest are relative to the OPF file, so they must match the zip entries below
  // without their OEBPS prefix.
  for (const auto& [asset, img] : book.image_table)
    opf += manifest_item_line(fmt::format("img-{}", ++n), html::escape("images/" + img.file), img.mime, "");
  opf += "  </manifest>\n  <spine toc=\"ncx\">\n";
  // The spine sets the reading order and takes it from pages; nav.xhtml is in the manifest only.
  for (const Page& p : pages) opf += "    <itemref idref=\"" + p.id + "\"/>\n";
  opf += "  </spine>\n</package>\n";

  std::string container(kXmlDecl);
  container +=
      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
      "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
      "  </rootfiles>\n</container>\n";

  ZipWriter zip;
  // The EPUB container format wants this entry first and uncompressed, so nothing may be added
  // before it.
  zip.add("mimetype", "application/epub+zip", true);
  zip.add("META-INF/container.xml", std::move(container));
  zip.add("OEBPS/content.opf", std::move(opf));
  zip.add("OEBPS/nav.xhtml", nav_document(pages, lang, nav_heading));
  zip.add("OEBPS/toc.ncx", ncx(pages, uid, title));
  zip.add("OEBPS/style.css", html::style_sheet(preset, false, html::book_has_marks(book)));
  // Moves the page contents out, so xhtml must not be read after this loop.
  for (Page& p : pages) zip.add("OEBPS/" + p.file, std::move(p.xhtml));
  for (const auto& [asset, img] : book.image_table) zip.add("OEBPS/images/" + img.file, img.bytes);
  auto bytes = zip.finish();
  if (!bytes) return fail(CoreError::Invalid(fmt::format("EPUB not written: {}", bytes.error())));
  return std::move(*bytes);
}

}  // namespace zazuv::export_::epub
