/*
 * Turns a book into the bytes of a DOCX package by building WordprocessingML as strings.
 * write_book drives a Writer: render turns inline content into Pieces of RunSpecs, add_piece turns
 * those into XML inside a Para, and finished Paras go to whichever vector out points at. Along the
 * way the Writer gathers what other parts of the package need: relationships, footnote paragraphs,
 * comments and pictures. Tracked changes can be numbered and the relationship files written only
 * once the last block is rendered, so that order has to stay.
 */
#include "core/export/docx_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/export/html_writer.hpp"
#include "core/export/link_scheme.hpp"
#include "core/export/zip_writer.hpp"

namespace zazuv::export_::docx {

namespace {

using html::escape;

constexpr std::string_view kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Stands for a tracked-change id until the comment ids are known.
constexpr char kChangeId = '\x1F';

// Passed down by value through render, so a nested span adds to the formatting around it without
// touching its siblings. deleted is no run property: it picks the text element in text_xml.
struct Flags {
  bool italic = false, bold = false, strike = false, deleted = false;
};

// Becomes one w:r element. For drawing and raw, text is finished XML that run_xml copies
// unescaped, so whoever fills it has to escape its parts first.
struct RunSpec {
  enum class Kind : std::uint8_t { text, br, footnote_ref, drawing, raw };
  Kind kind = Kind::text;
  std::string text;  // text; the drawing's or raw run's XML
  Flags f;
  bool code = false;
  bool underline = false;
  std::string color;
  std::string style;
  std::uint32_t note = 0;
};

// A Piece wraps a flat list of runs and cannot hold another Piece, which is why render flattens
// the content of links, insertions and deletions. The two comment kinds carry no runs, and only
// comment_start carries the comment's text.
struct Piece {
  enum class Kind : std::uint8_t { run, hyperlink, insertion, deletion, comment_start, comment_end };
  Kind kind = Kind::run;
  std::vector<RunSpec> runs;  // one for a run
  std::string url;
  std::uint32_t comment_id = 0;
  std::string comment_text;
};

// ppr is the inside of w:pPr without the element itself; paragraphs_xml adds the wrapper.
struct Para {
  std::string ppr;
  std::string content;
};

// The relationships of one part.
struct Rels {
  std::vector<std::string> lines;
  int next = 1;
  std::map<std::string, std::string> images;  // media name -> id
  // type is only the tail of the relationship URI and is appended to kRelBase. Each call makes a
  // new entry, even for a target seen before, and ids run rId1, rId2 and so on within one part.
  std::string add(std::string_view type, std::string_view target, bool external = false) {
    std::string id = fmt::format("rId{}", next++);
    lines.push_back(fmt::format("<Relationship Id=\"{}\" Type=\"{}{}\" Target=\"{}\"{}/>", id, kRelBase, type,
                                escape(target), external ? " TargetMode=\"External\"" : ""));
    return id;
  }
  // A picture used several times in one part shares one relationship. Since body and footnotes
  // have separate Rels, a picture used in both is stored once in the package but gets a
  // relationship in each.
  std::string image(const std::string& media) {
    auto it = images.find(media);
    if (it != images.end()) return it->second;
    std::string id = add("image", "media/" + media);
    images.emplace(media, id);
    return id;
  }
  std::string xml() const {
    std::string out(kXmlDecl);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const std::string& l : lines) out += l;
    return out + "</Relationships>";
  }
};

// Newlines are dropped, not turned into breaks; a line break needs a run of kind br. Text inside
// w:del must sit in w:delText, hence the flag.
std::string text_xml(std::string_view text, bool deleted) {
  std::string t;
  for (char c : text)
    if (c != '\n') t.push_back(c);
  const char* tag = deleted ? "w:delText" : "w:t";
  return fmt::format("<{0} xml:space=\"preserve\">{1}</{0}>", tag, escape(t));
}

std::string rpr_xml(const RunSpec& r, const std::string& font_default) {
  (void)font_default;
  std::string p;
  // The WordprocessingML schema fixes the sequence of run properties, so a new one has to be put
  // at its proper place, not simply at the end.
  if (!r.style.empty()) p += "<w:rStyle w:val=\"" + r.style + "\"/>";
  if (r.code) p += "<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\" w:cs=\"Courier New\"/>";
  if (r.f.bold) p += "<w:b/><w:bCs/>";
  if (r.f.italic) p += "<w:i/><w:iCs/>";
  if (r.f.strike) p += "<w:strike/>";
  if (!r.color.empty()) p += "<w:color w:val=\"" + r.color + "\"/>";
  if (r.underline) p += "<w:u w:val=\"single\"/>";
  return p.empty() ? std::string() : "<w:rPr>" + p + "</w:rPr>";
}

struct Writer {
  // write_book fills these first four members by position, so their order is part of how a Writer
  // is built. The two references mean that book and preset must outlive it.
  const ExportBook& book;
  const CompilePreset& preset;
  std::string author;
  std::pair<double, double> area;

  // Where finished paragraphs go: the body vector, or a note's own vector while note_run is at
  // work. It must be set before a heading, scene break or block is written.
  std::vector<Para>* out = nullptr;
  // True right after a heading, scene break, quote, list or code block. In the book layout the
  // next top-level paragraph then gets no first-line indent.
  bool first_after_break = true;
  bool in_footnote = false;
  // Note numbers already met, including one whose text is still being rendered.
  std::set<std::uint32_t> noted;
  std::map<std::uint32_t, std::vector<Para>> footnotes;
  std::vector<std::pair<std::uint32_t, std::string>> comments;  // id, text
  std::uint32_t drawing_k = 1;
  std::map<std::string, std::string> media;  // asset -> media file name
  // Points into book.image_table; the bytes are read only when write_book fills the zip.
  std::vector<std::pair<std::string, const ExportImage*>> media_files;
  Rels doc_rels;
  Rels note_rels;

  // Relationship ids count per part, so an id used in footnotes.xml has to come from note_rels.
  // Taking it from doc_rels would make it point at the wrong target or none.
  Rels& rels() { return in_footnote ? note_rels : doc_rels; }

  std::string run_xml(const RunSpec& r) {
    std::string x = "<w:r>" + rpr_xml(r, preset.font);
    switch (r.kind) {
      case RunSpec::Kind::text:
        x += text_xml(r.text, r.f.deleted);
        break;
      case RunSpec::Kind::br:
        x += "<w:br/>";
        break;
      case RunSpec::Kind::footnote_ref:
        x += fmt::format("<w:footnoteReference w:id=\"{}\"/>", r.note);
        break;
      case RunSpec::Kind::drawing:
      case RunSpec::Kind::raw:
        x += r.text;
        break;
    }
    return x + "</w:r>";
  }

  // Reduces pieces to bare runs for use inside a link, insertion or deletion. Nested links and
  // insertions lose their wrapper but keep their runs; nested deletions and comment markers add
  // nothing.
  static std::vector<RunSpec> flatten(const std::vector<Piece>& pieces) {
    std::vector<RunSpec> out;
    for (const Piece& p : pieces)
      if (p.kind == Piece::Kind::run || p.kind == Piece::Kind::hyperlink || p.kind == Piece::Kind::insertion)
        out.insert(out.end(), p.runs.begin(), p.runs.end());
    return out;
  }

  static Piece run_piece(RunSpec r) {
    Piece p;
    p.runs.push_back(std::move(r));
    return p;
  }

  static RunSpec text_run(const Flags& f, std::string text) {
    RunSpec r;
    r.text = std::move(text);
    r.f = f;
    return r;
  }

  void add_piece(Para& para, const Piece& p) {
    switch (p.kind) {
      case Piece::Kind::run:
        for (const RunSpec& r : p.runs) para.content += run_xml(r);
        break;
      case Piece::Kind::hyperlink: {
        // The URL itself lives in the relationships of the current part, and the XML holds only
        // the id. External mode keeps a reader from looking for the target inside the package.
        std::string id = rels().add("hyperlink", p.url, true);
        para.content += "<w:hyperlink r:id=\"" + id + "\">";
        // Each run is copied so that link colour and underline override its own look without
        // changing the piece.
        for (RunSpec r : p.runs) {
          r.underline = true;
          r.color = "1F4E79";
          para.content += run_xml(r);
        }
        para.content += "</w:hyperlink>";
        break;
      }
      case Piece::Kind::insertion:
      case Piece::Kind::deletion: {
        const char* tag = p.kind == Piece::Kind::insertion ? "w:ins" : "w:del";
        // The id stays a placeholder because comments later in the book may still raise the
        // highest id in use; number_changes fills it in.
        para.content += fmt::format("<{} w:id=\"{}\" w:author=\"{}\">", tag, kChangeId, escape(author));
        for (const RunSpec& r : p.runs) para.content += run_xml(r);
        para.content += fmt::format("</{}>", tag);
        break;
      }
      case Piece::Kind::comment_start:
        // Registering the comment here ties the entries of comments.xml to start markers that are
        // really written, so a comment whose markers were dropped by flatten leaves no entry.
        comments.emplace_back(p.comment_id, p.comment_text);
        para.content += fmt::format("<w:commentRangeStart w:id=\"{}\"/>", p.comment_id);
        break;
      case Piece::Kind::comment_end:
        // The range end alone does not show a comment: the run with w:commentReference is what
        // attaches it to the text.
        para.content += fmt::format(
            "<w:commentRangeEnd w:id=\"{0}\"/><w:r><w:commentReference w:id=\"{0}\"/></w:r>", p.comment_id);
        break;
    }
  }

  // ---- inlines ------------------------------------------------------------

  std::vector<Piece> render(const std::vector<Inline>& inlines, Flags f) {
    // Recurses through the inline tree and returns pieces in reading order. Apart from notes,
    // which are rendered in full through note_run, it writes nothing to out; the caller passes the
    // pieces to add_piece.
    std::vector<Piece> out;
    for (const Inline& i : inlines) {
      switch (i.kind) {
        case Inline::Kind::text:
          out.push_back(run_piece(text_run(f, i.v)));
          break;
        case Inline::Kind::emph: {
          Flags g = f;
          g.italic = true;
          for (Piece& p : render(i.c, g)) out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::strong: {
          Flags g = f;
          g.bold = true;
          for (Piece& p : render(i.c, g)) out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::strike: {
          Flags g = f;
          g.strike = true;
          for (Piece& p : render(i.c, g)) out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::code: {
          RunSpec r = text_run(f, i.v);
          r.code = true;
          out.push_back(run_piece(std::move(r)));
          break;
        }
        case Inline::Kind::link: {
          std::vector<Piece> content = render(i.c, f);
          // Such a link keeps its formatted runs as ordinary text, and no relationship is made for
          // it.
          if (is_script_url(i.url) || i.url.empty()) {
            for (RunSpec& r : flatten(content)) out.push_back(run_piece(std::move(r)));
            break;
          }
          Piece p;
          p.kind = Piece::Kind::hyperlink;
          p.url = i.url;
          p.runs = flatten(content);
          out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::br: {
          RunSpec r;
          r.kind = RunSpec::Kind::br;
          out.push_back(run_piece(std::move(r)));
          break;
        }
        case Inline::Kind::note:
          out.push_back(run_piece(note_run(i.n)));
          break;
        case Inline::Kind::ins: {
          Piece p;
          p.kind = Piece::Kind::insertion;
          p.runs = flatten(render(i.c, f));
          out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::del: {
          Flags g = f;
          // The flag reaches each text run below, so that all of the deletion's text becomes
          // w:delText.
          g.deleted = true;
          Piece p;
          p.kind = Piece::Kind::deletion;
          p.runs = flatten(render(i.c, g));
          out.push_back(std::move(p));
          break;
        }
        case Inline::Kind::comment: {
          // Within a footnote only the commented content is kept. Comment ids therefore come from
          // body text alone, and the comments part needs no links into footnotes.xml.
          if (in_footnote) {
            for (Piece& p : render(i.c, f)) out.push_back(std::move(p));
            break;
          }
          Piece start;
          start.kind = Piece::Kind::comment_start;
          start.comment_id = i.n;
          start.comment_text = i.text;
          out.push_back(std::move(start));
          for (Piece& p : render(i.c, f)) out.push_back(std::move(p));
          Piece end;
          end.kind = Piece::Kind::comment_end;
          end.comment_id = i.n;
          out.push_back(std::move(end));
          break;
        }
      }
    }
    return out;
  }

  // The first reference to a note renders its text and returns a real footnote reference. A later
  // reference to the same number becomes plain superscript text: with note 4 cited twice, the
  // second citation is just the character 4, since the footnote is already bound to the first.
  RunSpec note_run(std::uint32_t n) {
    RunSpec r;
    r.style = "FootnoteReference";
    if (noted.contains(n)) {
      r.text = std::to_string(n);
      return r;
    }
    // Has to come before the note's blocks are rendered. A note that cites itself then finds its
    // own number here and ends as plain text; otherwise the recursion would not stop.
    noted.insert(n);
    std::vector<Para> paras;
    const Note* note = nullptr;
    for (const Note& candidate : book.notes)
      if (candidate.n == n) note = &candidate;
    if (note != nullptr) {
      // Rendering a note reuses write_blocks, so the output vector, indent state and footnote flag
      // are swapped and then put back. The citing paragraph is still being built at this point and
      // must go on as if nothing had happened. Saving the old values, not resetting them, also
      // makes notes within notes work.
      std::vector<Para>* saved_out = out;
      bool saved_first = first_after_break;
      bool saved_in = in_footnote;
      out = &paras;
      first_after_break = true;
      in_footnote = true;
      write_blocks(note->blocks, 0);
      out = saved_out;
      first_after_break = saved_first;
      in_footnote = saved_in;
    }
    // Stored even when no note with this number exists. The vector is then empty, and write_book
    // supplies a paragraph so that the reference still has a target.
    footnotes.emplace(n, std::move(paras));
    r.kind = RunSpec::Kind::footnote_ref;
    r.note = n;
    return r;
  }

  // ---- paragraphs ---------------------------------------------------------

  Para body_paragraph(int level) {
    std::string p = "<w:pStyle w:val=\"BodyText\"/>";
    std::string ind;
    // In the book layout, nesting wins over the first-line indent: level 2 gives a left indent of
    // 1440 twips, one inch, whatever first_after_break says. Paragraphs are otherwise told apart
    // by the indent, while the other layout sets them apart by 240 twips (12 points) of space.
    if (preset.paragraphs == CompileParagraphs::book) {
      if (level > 0)
        ind = fmt::format("<w:ind w:left=\"{}\"/>", level * 720);
      else if (!first_after_break)
        ind = "<w:ind w:firstLine=\"720\"/>";
    } else {
      p += "<w:spacing w:after=\"240\" w:line=\"480\" w:lineRule=\"auto\"/>";
      if (level > 0) ind = fmt::format("<w:ind w:left=\"{}\"/>", level * 720);
    }
    return {p + ind, {}};
  }

  void heading_paragraph(int level, const std::vector<Piece>& pieces, bool page_break) {
    // styles_xml defines Heading1 to Heading3 only, so level 0 becomes 1 and level 5 becomes 3.
    level = std::clamp(level, 1, 3);
    Para para{fmt::format("<w:pStyle w:val=\"Heading{}\"/>{}", level, page_break ? "<w:pageBreakBefore/>" : ""), {}};
    for (const Piece& p : pieces)
      if (p.kind != Piece::Kind::hyperlink) add_piece(para, p);
    out->push_back(std::move(para));
    first_after_break = true;
  }

  void scene_break_paragraph() {
    Para para{"<w:pStyle w:val=\"BodyText\"/><w:jc w:val=\"center\"/>", {}};
    para.content = run_xml(text_run({}, "#"));
    out->push_back(std::move(para));
    first_after_break = true;
  }

  std::string drawing_xml(const std::string& rel_id, const std::string& media_name, const ExportImage& img) {
    auto [w_pt, h_pt] = picture_box(img.width, img.height, area.first, area.second);
    // Converts points to English Metric Units, 12700 to the point: a width of 72 points, one inch,
    // gives 914400. The clamp keeps the value within 0 and the 32-bit maximum before the cast.
    auto emu = [](double pt) {
      double v = std::round(pt * 12700.0);
      return static_cast<std::uint64_t>(std::clamp(v, 0.0, 4294967295.0));
    };
    std::uint64_t cx = emu(w_pt), cy = emu(h_pt);
    std::uint32_t k = drawing_k;
    // Each drawing uses two ids, one for wp:docPr and one for pic:cNvPr: the first picture takes 1
    // and 2, the second 3 and 4. The counter is shared by body and footnotes, so the ids do not
    // repeat between them.
    drawing_k += 2;
    return fmt::format(
        "<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"{0}\" cy=\"{1}\"/>"
        "<wp:docPr id=\"{2}\" name=\"Figure {2}\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
        "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
        "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
        "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr><pic:cNvPr id=\"{3}\" "
        "name=\"{4}\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"{5}\"/><a:stretch><a:fillRect/>"
        "</a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"{0}\" cy=\"{1}\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
        "</wp:inline></w:drawing>",
        cx, cy, k, k + 1, escape(media_name), rel_id);
  }

  std::string media_name(const std::string& asset, const ExportImage& img) {
    // An asset keeps the name it got at first use, so its bytes are packed once however often it
    // appears.
    if (auto it = media.find(asset); it != media.end()) return it->second;
    // Types other than the three tested get the png extension. An extension added here also needs
    // a Default entry in the content types of write_book.
    std::string ext = img.mime == "image/jpeg" ? "jpeg" : img.mime == "image/gif" ? "gif"
                      : img.mime == "image/webp" ? "webp" : "png";
    std::string name = fmt::format("image{}.{}", media.size() + 1, ext);
    media.emplace(asset, name);
    media_files.emplace_back(name, &img);
    return name;
  }

  void write_blocks(const std::vector<Block>& blocks, int level) {
    for (const Block& b : blocks) {
      switch (b.kind) {
        case Block::Kind::para: {
          // Built locally and pushed only after its inlines are rendered, because a note among
          // them redirects out for a while.
          Para para = body_paragraph(level);
          for (const Piece& p : render(b.c, {})) add_piece(para, p);
          out->push_back(std::move(para));
          first_after_break = false;
          break;
        }
        case Block::Kind::heading:
          heading_paragraph(b.level, render(b.c, {}), false);
          break;
        case Block::Kind::quote:
          write_blocks(b.blocks, level + 1);
          // Text that resumes after a quote starts without a first-line indent.
          first_after_break = true;
          break;
        case Block::Kind::list:
          for (std::size_t i = 0; i < b.items.size(); ++i) {
            // The marker can only be added once the item is written, so its first paragraph is
            // remembered by index; a pointer could be invalidated when the vector grows.
            std::size_t before = out->size();
            write_blocks(b.items[i], level + 1);
            // An item that produced no paragraph gets no marker but still uses up its number: with
            // start 3 and an empty second item, the markers read 3. and 5. The marker is plain
            // text followed by a tab, not Word's own list numbering.
            if (out->size() > before) {
              std::string marker = b.ordered ? fmt::format("{}.", static_cast<std::uint64_t>(b.start) + i) : "\u2022";
              RunSpec r;
              r.kind = RunSpec::Kind::raw;
              r.text = text_xml(marker, false) + "<w:tab/>";
              (*out)[before].content.insert(0, run_xml(r));
            }
          }
          first_after_break = true;
          break;
        case Block::Kind::code_block: {
          std::size_t pos = 0;
          // Each line becomes its own paragraph, since text_xml would swallow the newlines. Empty
          // lines count too: a newline at the end gives one more empty paragraph, and an empty
          // block gives exactly one.
          while (true) {
            std::size_t e = b.v.find('\n', pos);
            std::string line = b.v.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
            RunSpec r = text_run({}, line);
            r.code = true;
            out->push_back({"<w:pStyle w:val=\"BodyText\"/>", run_xml(r)});
            if (e == std::string::npos) break;
            pos = e + 1;
          }
          first_after_break = true;
          break;
        }
        case Block::Kind::scene_break:
          scene_break_paragraph();
          break;
        case Block::Kind::image: {
          // A picture without an asset, or with one that is not in the image table, is left out
          // together with its caption.
          if (!b.asset) break;
          auto it = book.image_table.find(*b.asset);
          if (it == book.image_table.end()) break;
          std::string name = media_name(*b.asset, it->second);
          std::string rel = rels().image(name);
          RunSpec r;
          r.kind = RunSpec::Kind::drawing;
          r.text = drawing_xml(rel, name, it->second);
          out->push_back({"<w:pStyle w:val=\"BodyText\"/><w:jc w:val=\"center\"/>", run_xml(r)});
          // The alternative text is printed as an italic, centred caption below the picture.
          if (!b.alt.empty()) {
            Flags f;
            f.italic = true;
            out->push_back({"<w:pStyle w:val=\"BodyText\"/><w:jc w:val=\"center\"/>", run_xml(text_run(f, b.alt))});
          }
          break;
        }
      }
    }
  }
};

std::string paragraphs_xml(const std::vector<Para>& paras) {
  std::string out;
  for (const Para& p : paras) {
    out += "<w:p>";
    if (!p.ppr.empty()) out += "<w:pPr>" + p.ppr + "</w:pPr>";
    out += p.content + "</w:p>";
  }
  return out;
}

// Replaces each change-id placeholder by a running number.
std::string number_changes(std::string xml, std::uint32_t first) {
  // Numbers follow the order in which changes appear in the XML. The whole part has to go through
  // in one call, or two changes could get the same id.
  std::string out;
  out.reserve(xml.size());
  for (char c : xml) {
    if (c == kChangeId)
      out += std::to_string(first++);
    else
      out.push_back(c);
  }
  return out;
}

std::string fonts_xml(std::string_view font) {
  std::string f = escape(font);
  return fmt::format("<w:rFonts w:ascii=\"{0}\" w:hAnsi=\"{0}\" w:cs=\"{0}\"/>", f);
}

// The style ids here must match those written by the Writer and write_book: BodyText, Title,
// FootnoteReference and Heading1 to Heading3. Font sizes are in half-points, so 24 means 12
// points, and a line value of 480 with the auto rule is double spacing.
std::string styles_xml(const CompilePreset& preset) {
  std::string fonts = fonts_xml(preset.font);
  std::string out(kXmlDecl);
  out += fmt::format("<w:styles xmlns:w=\"{}\">", kNsW);
  out += "<w:docDefaults><w:rPrDefault><w:rPr>" + fonts +
         "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>";
  out += "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
  out += "<w:style w:type=\"paragraph\" w:styleId=\"BodyText\"><w:name w:val=\"Body Text\"/><w:basedOn w:val=\"Normal\"/>"
         "<w:pPr><w:spacing w:line=\"480\" w:lineRule=\"auto\"/></w:pPr><w:rPr>" +
         fonts + "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr></w:style>";
  out += "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
         "<w:pPr><w:spacing w:before=\"180\" w:after=\"480\"/><w:jc w:val=\"center\"/></w:pPr><w:rPr>" +
         fonts + "<w:sz w:val=\"40\"/><w:szCs w:val=\"40\"/></w:rPr></w:style>";
  out += "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"><w:name w:val=\"footnote reference\"/>"
         "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr></w:style>";
  for (int n = 1; n <= 3; ++n) {
    // Headings come out at 16, 14 and 12 points. The outline level counts from 0, hence n - 1
    // further down.
    int size = n == 1 ? 32 : n == 2 ? 28 : 24;
    out += fmt::format(
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\"><w:name w:val=\"Heading {0}\"/>"
        "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"BodyText\"/><w:pPr><w:jc w:val=\"{1}\"/>"
        "<w:outlineLvl w:val=\"{2}\"/></w:pPr><w:rPr>{3}<w:b/><w:bCs/><w:sz w:val=\"{4}\"/><w:szCs w:val=\"{4}\"/>"
        "</w:rPr></w:style>",
        n, n < 3 ? "center" : "left", n - 1, fonts, size);
  }
  return out + "</w:styles>";
}

// Declares the w, r and wp prefixes on each root, so that body fragments can use them without
// declaring their own. body is inserted as finished XML.
std::string part_xml(std::string_view root, std::string_view body) {
  return fmt::format("{}<w:{} xmlns:w=\"{}\" xmlns:r=\"{}\" xmlns:wp=\"{}\">{}</w:{}>", kXmlDecl, root, kNsW, kNsR,
                     kNsWp, body, root);
}

// A PAGE field in its long form. The 1 between separate and end is only the stored result, which
// the word processor replaces when it lays out the pages.
constexpr std::string_view kPageField =
    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText>"
    "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar "
    "w:fldCharType=\"end\"/></w:r>";

}  // namespace

// A twip is a twentieth of a point, 1440 to the inch: letter is 12240 by 15840, or 8.5 by 11
// inches, and trade is 6 by 9 inches.
std::pair<std::uint32_t, std::uint32_t> page_size_twips(PageSize page) {
  switch (page) {
    case PageSize::a5: return {8391, 11906};
    case PageSize::a4: return {11906, 16838};
    case PageSize::letter: return {12240, 15840};
    case PageSize::trade: return {8640, 12960};
  }
  // Reached only by a value outside the enumerators, which is treated as A5.
  return {8391, 11906};
}

std::pair<double, double> text_area_points(PageSize page) {
  auto [w, h] = page_size_twips(page);
  // Takes off 1440 twips of margin on each side, then divides by 20. Letter gives (12240 - 2880) /
  // 20 = 468 by 648 points. The margins must agree with w:pgMar in write_book, or pictures would
  // be fitted to the wrong box.
  return {(static_cast<double>(w) - 2880) / 20.0, (static_cast<double>(h) - 2880) / 20.0};
}

Result<std::string> write_book(const ExportBook& book, const CompilePreset& preset) {
  // The author name also signs tracked changes and comments, so a book without an author needs a
  // fallback here.
  Writer w{book, preset, book.author ? *book.author : "Zazuv", text_area_points(preset.page)};
  std::vector<Para> body;
  w.out = &body;

  if (book.title_page) {
    body.push_back({"<w:pStyle w:val=\"Title\"/>", w.run_xml(Writer::text_run({}, book.title))});
    if (book.author) body.push_back({"<w:jc w:val=\"center\"/>", w.run_xml(Writer::text_run({}, *book.author))});
  }
  for (const ChapterRef& ref : chapters_in_order(book)) {
    // Part and chapter headings each ask for a page break, so a part title stands alone on its
    // page. An untitled chapter gets its break from an empty paragraph instead.
    if (ref.part_title) w.heading_paragraph(1, {Writer::run_piece(Writer::text_run({}, *ref.part_title))}, true);
    if (ref.chapter->title)
      w.heading_paragraph(book.chapter_level, {Writer::run_piece(Writer::text_run({}, *ref.chapter->title))}, true);
    else
      body.push_back({"<w:pStyle w:val=\"BodyText\"/><w:pageBreakBefore/>", {}});
    // Needed for the untitled chapter, whose opening paragraph does not pass through
    // heading_paragraph.
    w.first_after_break = true;
    bool first = true;
    for (const Scene& s : ref.chapter->scenes) {
      if (!first) w.scene_break_paragraph();
      first = false;
      w.write_blocks(s.blocks, 0);
    }
  }

  // All blocks and notes are rendered by now, so the comment list is final. With comment ids 2 and
  // 5, changes in the body are numbered from 6; without comments they start at 1.
  std::uint32_t max_comment = 0;
  for (const auto& [id, text] : w.comments) max_comment = std::max(max_comment, id);
  const std::uint32_t next_free = max_comment + 1;

  auto [pw, ph] = page_size_twips(preset.page);
  const bool header = preset.running_heads;
  // The running head already contains the page number, so it rules out the footer.
  const bool footer = !preset.running_heads && preset.page_numbers;
  std::string sect;
  std::vector<std::pair<std::string, std::string>> extra_parts;  // name, xml
  // Keeps three things in step for a header or footer: its relationship, its reference in the
  // section properties and the part itself.
  auto add_part = [&](std::string_view kind, std::string_view which, const std::string& name, std::string xml) {
    std::string id = w.doc_rels.add(kind, name);
    sect += fmt::format("<w:{}Reference w:type=\"{}\" r:id=\"{}\"/>", kind, which, id);
    extra_parts.emplace_back("word/" + name, std::move(xml));
  };
  if (header) {
    std::string word;
    if (book.author) {
      std::string_view a = *book.author;
      // Finds the last word of the author's name, ignoring trailing whitespace. For "Jane Doe " e
      // is 7 and b is 4, so three characters from index 5 give "Doe". A name of one word is taken
      // whole, and a blank one leaves the word out of the header.
      std::size_t e = a.find_last_not_of(" \t\r\n");
      if (e != std::string_view::npos) {
        std::size_t b = a.find_last_of(" \t\r\n", e);
        word = std::string(a.substr(b == std::string_view::npos ? 0 : b + 1, e - (b == std::string_view::npos ? 0 : b + 1) + 1));
      }
    }
    std::string text = (word.empty() ? "" : word + " / ") + book.title + " / ";
    add_part("header", "default", "header1.xml",
             part_xml("hdr", "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr>" + w.run_xml(Writer::text_run({}, text)) +
                                 std::string(kPageField) + "</w:p>"));
  }
  if (footer)
    add_part("footer", "default", "footer1.xml",
             part_xml("ftr", "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + std::string(kPageField) + "</w:p>"));
  // Empty first-page parts keep the title page free of header and footer. They take effect only
  // through the w:titlePg element added below.
  bool title_pg = (header || footer) && book.title_page;
  if (title_pg) {
    add_part("header", "first", "header2.xml", part_xml("hdr", "<w:p/>"));
    if (!preset.running_heads) add_part("footer", "first", "footer2.xml", part_xml("ftr", "<w:p/>"));
  }
  // The schema wants header and footer references ahead of page size, margins and w:titlePg, so
  // add_part must not be called after this point.
  sect += fmt::format("<w:pgSz w:w=\"{}\" w:h=\"{}\"/>", pw, ph);
  sect += "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" "
          "w:footer=\"720\" w:gutter=\"0\"/>";
  if (title_pg) sect += "<w:titlePg/>";

  std::string document = part_xml(
      "document", "<w:body>" + number_changes(paragraphs_xml(body), next_free) + "<w:sectPr>" + sect + "</w:sectPr></w:body>");

  // Ids -1 and 0 belong to the two separators, which the settings part names again, so note
  // numbers have to start at 1.
  std::string notes_body =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p><w:r><w:continuationSeparator/></w:r></w:p>"
      "</w:footnote>";
  for (auto& [n, paras] : w.footnotes) {
    // Covers notes that were missing or had no output. It also makes the front() call on the next
    // line valid.
    if (paras.empty()) paras.push_back({"<w:pStyle w:val=\"BodyText\"/>", {}});
    paras.front().content.insert(0, "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>");
    notes_body += fmt::format("<w:footnote w:id=\"{}\">", n) + paragraphs_xml(paras) + "</w:footnote>";
  }
  // Starting a million higher keeps these ids apart from those in the body without counting the
  // body's changes: if the body starts at 6, the footnotes start at 1000006.
  std::string footnotes = part_xml("footnotes", number_changes(notes_body, next_free + 1'000'000));

  w.doc_rels.add("styles", "styles.xml");
  w.doc_rels.add("settings", "settings.xml");
  w.doc_rels.add("footnotes", "footnotes.xml");
  // Relationship, content type and part for comments all hang on this flag and must appear or be
  // absent together.
  const bool has_comments = !w.comments.empty();
  if (has_comments) w.doc_rels.add("comments", "comments.xml");

  std::string comments;
  if (has_comments) {
    std::string cb;
    for (const auto& [id, text] : w.comments)
      cb += fmt::format("<w:comment w:id=\"{}\" w:author=\"{}\" w:initials=\"\"><w:p>{}</w:p></w:comment>", id,
                        escape(w.author), w.run_xml(Writer::text_run({}, text)));
    comments = part_xml("comments", cb);
  }

  std::string settings = part_xml("settings",
                                  "<w:footnotePr><w:footnote w:id=\"-1\"/><w:footnote w:id=\"0\"/></w:footnotePr>"
                                  "<w:compat><w:compatSetting w:name=\"compatibilityMode\" "
                                  "w:uri=\"http://schemas.microsoft.com/office/word\" w:val=\"15\"/></w:compat>");

  std::string types(kXmlDecl);
  types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Default Extension=\"png\" ContentType=\"image/png\"/>"
           "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
           "<Default Extension=\"gif\" ContentType=\"image/gif\"/>"
           "<Default Extension=\"webp\" ContentType=\"image/webp\"/>";
  const std::string wml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  // The Default for xml is too general for Word's own parts, so each of them needs its exact type
  // by name.
  auto override_part = [&](std::string_view part, std::string_view type) {
    types += fmt::format("<Override PartName=\"{}\" ContentType=\"{}\"/>", part, type);
  };
  override_part("/word/document.xml", wml + "document.main+xml");
  override_part("/word/styles.xml", wml + "styles+xml");
  override_part("/word/settings.xml", wml + "settings+xml");
  override_part("/word/footnotes.xml", wml + "footnotes+xml");
  if (has_comments) override_part("/word/comments.xml", wml + "comments+xml");
  // The type is chosen by the part's name, so header parts must keep "header" in their file name.
  for (const auto& [name, xml] : extra_parts)
    override_part("/" + name, wml + (name.find("header") != std::string::npos ? "header+xml" : "footer+xml"));
  override_part("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  override_part("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  types += "</Types>";

  Rels root_rels;
  root_rels.add("officeDocument", "word/document.xml");
  // The core properties type belongs to another namespace than kRelBase, so add cannot build it.
  // The fixed id rId100 stays clear of the low numbers that add hands out.
  root_rels.lines.push_back(
      "<Relationship Id=\"rId100\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
      "core-properties\" Target=\"docProps/core.xml\"/>");
  root_rels.add("extended-properties", "docProps/app.xml");

  std::string core(kXmlDecl);
  core += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
          escape(book.title) + "</dc:title>";
  if (book.author) core += "<dc:creator>" + escape(*book.author) + "</dc:creator>";
  core += "</cp:coreProperties>";
  std::string app(kXmlDecl);
  app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
         "<Application>Zazuv</Application></Properties>";

  ZipWriter zip;
  zip.add("[Content_Types].xml", std::move(types));
  zip.add("_rels/.rels", root_rels.xml());
  zip.add("docProps/core.xml", std::move(core));
  zip.add("docProps/app.xml", std::move(app));
  zip.add("word/document.xml", std::move(document));
  zip.add("word/_rels/document.xml.rels", w.doc_rels.xml());
  zip.add("word/styles.xml", styles_xml(preset));
  zip.add("word/settings.xml", std::move(settings));
  zip.add("word/footnotes.xml", std::move(footnotes));
  // Written only if a note contains a link or a picture; the reader needs this part just for
  // resolving such ids.
  if (!w.note_rels.lines.empty()) zip.add("word/_rels/footnotes.xml.rels", w.note_rels.xml());
  if (has_comments) zip.add("word/comments.xml", std::move(comments));
  for (auto& [name, xml] : extra_parts) zip.add(name, std::move(xml));
  for (const auto& [name, img] : w.media_files) zip.add("word/media/" + name, img->bytes);
  auto bytes = zip.finish();
  if (!bytes) return fail(CoreError::Invalid(fmt::format("DOCX not written: {}", bytes.error())));
  return std::move(*bytes);
}

}  // namespace zazuv::export_::docx
