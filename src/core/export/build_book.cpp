/*
 * Turns the compile input into an ExportBook. Each document's Markdown gets review markers, is
 * parsed by cmark-gfm and is walked by a DocPass into blocks and inlines; a pass that meets
 * markers it cannot place is thrown away and run again without them. Note numbers, comment numbers
 * and picture counts run on from one document to the next in BookState, so documents must be
 * converted in book order. Conversions are remembered between builds under a hash of what they
 * read, and a match is replayed, which repeats the same changes to BookState without parsing.
 */
#include "core/export/build_book.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <unicode/uchar.h>

#include "base/hash/blake3.hpp"
#include "base/unicode.hpp"
#include "core/assets/image_link.hpp"
#include "core/export/compile_scope.hpp"
#include "core/export/review_marks.hpp"

namespace zazuv::export_ {

namespace {

// Deeper nesting than this is flattened into plain text, so that neither
// the conversion nor any writer recurses without bound.
constexpr int kMaxNesting = 48;

// These deleters tie cmark's C objects to unique_ptr. Freeing a node frees its whole subtree, so
// only the root is owned; child pointers met during a walk are borrowed and valid while the root
// lives.
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// The static initialiser registers the extensions once, even with several threads. Extensions have
// to be attached before the text is fed, as they take part in parsing. The finished tree is
// separate from the parser, so it outlives the parser freed on return.
NodePtr parse_markdown(std::string_view text) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  std::unique_ptr<cmark_parser, ParserDeleter> parser(
      cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8));
  for (const char* name : {"strikethrough", "autolink"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  return NodePtr(cmark_parser_finish(parser.get()));
}

// cmark gives a null pointer for a node that has no literal, and std::string must not be built
// from null.
std::string literal_of(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? s : "";
}

// The key under which references and definitions meet: blanks are trimmed at both ends, inner runs
// become one space and ASCII letters are lowered. " My  Note " becomes "my note". A gap is written
// only when another character follows, which is what drops trailing blanks.
std::string normalize_label(std::string_view label) {
  std::string out;
  bool gap = false;
  for (char c : label) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Byte offsets of line starts, for the parser's line and column positions.
struct SourceMap {
  // A view, so the string must outlive the map and stay unchanged while the map is in use.
  std::string_view text;
  std::vector<std::size_t> starts;
  // Text ending in a newline has an empty last line: "a\nb\n" gives starts 0, 2 and 4, hence a
  // line count of 3.
  explicit SourceMap(std::string_view t) : text(t) {
    starts.push_back(0);
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i] == '\n') starts.push_back(i + 1);
  }
  std::size_t line_count() const { return starts.size(); }
  std::optional<std::size_t> offset(int line, int column) const {
    if (line < 1 || column < 1 || static_cast<std::size_t>(line) > starts.size()) return std::nullopt;
    std::size_t at = starts[static_cast<std::size_t>(line) - 1] + static_cast<std::size_t>(column) - 1;
    if (at >= text.size()) return std::nullopt;
    return at;
  }
  // The index counts from 0 here, unlike the line in offset(), and the returned text includes its
  // newline.
  std::string_view line(std::size_t index) const {
    std::size_t b = starts[index];
    std::size_t e = index + 1 < starts.size() ? starts[index + 1] : text.size();
    return text.substr(b, e - b);
  }
};

// "[^label]" at an offset of the source.
std::optional<std::string> label_at(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "[^") return std::nullopt;
  std::size_t close = text.find(']', at + 2);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(at + 2, close - at - 2));
}

// The label of a definition whose content starts at a position: the last
// "[^label]:" before it on its line or the lines above.
std::optional<std::string> definition_label(const SourceMap& src, int line, int column) {
  if (line < 1 || static_cast<std::size_t>(line) > src.line_count()) return std::nullopt;
  for (std::size_t l = static_cast<std::size_t>(line); l-- > 0;) {
    std::string_view text = src.line(l);
    // On the content's own line only what precedes the column may hold the label; the lines above
    // are searched whole.
    if (l + 1 == static_cast<std::size_t>(line)) text = text.substr(0, std::min<std::size_t>(text.size(), column > 0 ? column - 1 : 0));
    std::size_t at = text.rfind("[^");
    while (at != std::string_view::npos) {
      std::size_t close = text.find("]:", at);
      if (close != std::string_view::npos) return std::string(text.substr(at + 2, close - at - 2));
      if (at == 0) break;
      at = text.rfind("[^", at - 1);
    }
    // Stops after the content's line and 64 lines above it, so a position without a label does not
    // scan a long document back to its start.
    if (static_cast<std::size_t>(line) - l > 64) break;
  }
  return std::nullopt;
}

// Labels of lines that look like footnote definitions.
std::vector<std::string> definition_candidates(std::string_view text) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t e = text.find('\n', pos);
    std::string_view line = text.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '>')) ++i;
    if (line.substr(i, 2) == "[^") {
      std::size_t close = line.find("]:", i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        std::string label(line.substr(i + 2, close - i - 2));
        if (label.find('[') == std::string::npos && label.find(']') == std::string::npos &&
            seen.insert(normalize_label(label)).second)
          out.push_back(label);
      }
    }
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  return out;
}

// Declared ahead because DocPass::note_id uses it before its definition below.
bool letter_or_digit(char32_t c);

// An HTML tag the export reads: a line break, or the opening or closing tag
// of emphasis or strong emphasis.
struct HtmlTag {
  // The kind decides the inline that is made, while the lower-case name decides which tags match:
  // "b" and "strong" share a kind, but one does not close the other.
  Inline::Kind kind;
  std::string name;
  bool closing = false;
};

// Expects one whole tag from "<" to ">". Attributes are ignored. "<BR/>" gives the name "br" with
// "/" left over and is a line break; "<b1>" is refused, because a "1" follows the name and it is
// thus a different tag.
std::optional<HtmlTag> kept_html_tag(std::string_view tag) {
  if (tag.size() < 3 || tag.front() != '<' || tag.back() != '>') return std::nullopt;
  tag = tag.substr(1, tag.size() - 2);
  HtmlTag out;
  if (tag.starts_with('/')) {
    out.closing = true;
    tag.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < tag.size() && ((tag[n] >= 'a' && tag[n] <= 'z') || (tag[n] >= 'A' && tag[n] <= 'Z'))) {
    out.name.push_back(static_cast<char>(tag[n] >= 'A' && tag[n] <= 'Z' ? tag[n] - 'A' + 'a' : tag[n]));
    ++n;
  }
  const std::string_view rest = tag.substr(n);
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '\n' && rest.front() != '/')
    return std::nullopt;
  if (out.name == "br") {
    // A closing "</br>" is not a line break.
    if (out.closing) return std::nullopt;
    out.kind = Inline::Kind::br;
  } else if (out.name == "em" || out.name == "i") {
    out.kind = Inline::Kind::emph;
  } else if (out.name == "strong" || out.name == "b") {
    out.kind = Inline::Kind::strong;
  } else {
    return std::nullopt;
  }
  return out;
}

// Book-wide state of one build.
struct BookState {
  // DocPass counts pictures here while it walks, so a discarded pass has to put the old value
  // back.
  std::uint32_t image_counter = 0;
  // Comments counted in the documents before the current one; review_inline adds an item's ordinal
  // to it to number a comment across the book.
  std::uint32_t comment_base = 0;
  // Note id to number. A new id gets the map's size after insertion, so numbers run 1, 2, 3
  // without gaps as long as a discarded pass takes its own ids out again.
  std::unordered_map<std::string, std::uint32_t> note_numbers;
  std::vector<Note> notes;
  // Ids whose Note is already in `notes`, so that a further reference adds no second copy.
  std::set<std::string> note_ids;
  std::vector<std::string> dropped;
};

// One pass over one document.
struct DocPass {
  // Holds references to the caller's data and must not outlive it. convert_document fills these
  // fields by position, so adding or moving a field means changing that list too.
  BookState& book;
  const std::string& doc_id;
  const std::string& doc_path;
  std::uint8_t chapter_level;
  const std::vector<ReviewItem>& items;
  // Marker numbers that could not become review inlines. convert_document puts them in the skip
  // set and converts the document again.
  std::set<std::uint32_t> reported;
  // footnote definitions by normalised label, and references in order
  std::map<std::string, std::vector<Block>> definitions;
  std::vector<std::pair<std::string, std::string>> references;  // (normalised label, id)
  std::map<std::string, std::string> label_ids;                 // normalised label -> id
  std::set<std::string> used_ids;
  std::size_t synthetic_from_line = 0;  // top-level nodes from this line on are ours

  // For text that cannot hold inlines, such as code, addresses and titles. Markers found there are
  // reported as well as removed, so some callers use it for that effect alone and ignore the
  // result.
  std::string clean_literal(std::string_view text) {
    if (!has_markers(text)) return sanitize_text(text);
    for (std::uint32_t n : marker_numbers(text)) reported.insert(n);
    return sanitize_text(strip_markers(text));
  }

  // The first spelling of a label fixes its id, and later references with the same normalised
  // label get that id back. Other characters than letters, digits and "-" become "_", which can
  // make two labels alike: in document "d1", "a b" gives "d1-a_b", and "a.b" after it gives
  // "d1-a_b-2".
  std::string note_id(const std::string& label) {
    std::string key = normalize_label(label);
    if (auto it = label_ids.find(key); it != label_ids.end()) return it->second;
    std::string base = doc_id + "-";
    for (char32_t c : unicode::to_utf32(label)) {
      if (letter_or_digit(c) || c == '-')
        unicode::append_utf8(base, c);
      else
        base.push_back('_');
    }
    std::string id = base;
    for (int k = 2; used_ids.contains(id); ++k) id = base + "-" + std::to_string(k);
    used_ids.insert(id);
    label_ids.emplace(key, id);
    return id;
  }

  std::vector<std::string> fresh_ids;  // numbered by this pass
  bool numbered_before = false;        // a note this pass refers to was numbered by an earlier document

  // Numbers a note at its first reference and returns the same number afterwards. An id that is
  // known to the book but not fresh in this pass came from an earlier document; the flag then
  // keeps this conversion out of the cache.
  std::uint32_t note_number(const std::string& id) {
    auto [it, fresh] = book.note_numbers.emplace(id, 0);
    if (fresh) {
      it->second = static_cast<std::uint32_t>(book.note_numbers.size());
      fresh_ids.push_back(id);
    } else if (std::find(fresh_ids.begin(), fresh_ids.end(), id) == fresh_ids.end()) {
      numbered_before = true;
    }
    return it->second;
  }

  // The number must be a valid index into `items`; pair_markers checks that before calling. The
  // comment base is still the value from before this document, since convert_document raises it
  // after the walk.
  Inline review_inline(std::uint32_t n, std::vector<Inline> content) {
    const ReviewItem& item = items[n];
    Inline out;
    switch (item.kind) {
      case ReviewItem::Kind::insert:
        out.kind = Inline::Kind::ins;
        break;
      case ReviewItem::Kind::remove:
        out.kind = Inline::Kind::del;
        out.sub = item.sub;
        break;
      case ReviewItem::Kind::comment:
        out.kind = Inline::Kind::comment;
        out.n = book.comment_base + item.ordinal;
        out.text = item.text;
        break;
    }
    out.c = std::move(content);
    return out;
  }

  // Joins neighbouring text into one inline and drops empty text, so that later steps see a run of
  // text whole instead of in the parser's pieces.
  static void push_text(std::vector<Inline>& out, std::string_view text) {
    if (text.empty()) return;
    if (!out.empty() && out.back().kind == Inline::Kind::text)
      out.back().v += text;
    else
      out.push_back(Inline::of_text(std::string(text)));
  }

  // Used when content moves up from one level to another, where its first text may meet text
  // already there and has to be joined with it.
  static void push_inline(std::vector<Inline>& out, Inline i) {
    if (i.kind == Inline::Kind::text) return push_text(out, i.v);
    out.push_back(std::move(i));
  }

  // Turns matching marker pairs of one run of inline content into review
  // inlines and reports the rest.
  std::vector<Inline> pair_markers(std::vector<Inline> run) {
    if (items.empty()) return run;
    struct Level {
      std::uint32_t n;
      std::vector<Inline> content;
    };
    std::vector<Level> levels;
    // The bottom level stands for the run itself. Its number is a filler that is not compared,
    // because a close needs more than one level.
    levels.push_back({0, {}});
    for (Inline& i : run) {
      if (i.kind != Inline::Kind::text || !has_markers(i.v)) {
        push_inline(levels.back().content, std::move(i));
        continue;
      }
      for (const MarkerPiece& p : split_markers(i.v)) {
        switch (p.kind) {
          case MarkerPiece::Kind::text:
            push_text(levels.back().content, p.text);
            break;
          case MarkerPiece::Kind::open:
            levels.push_back({p.n, {}});
            break;
          case MarkerPiece::Kind::close:
            // A close must match the innermost open marker, which keeps the result a proper tree.
            // With open 0, open 1, close 0, close 1, the close of 0 meets level 1 and is reported;
            // the close of 1 then matches, and 0 is left open and lifted out below.
            if (levels.size() > 1 && levels.back().n == p.n && p.n < items.size()) {
              Level done = std::move(levels.back());
              levels.pop_back();
              levels.back().content.push_back(review_inline(done.n, std::move(done.content)));
            } else {
              reported.insert(p.n);
            }
            break;
          case MarkerPiece::Kind::point:
            if (p.n < items.size())
              levels.back().content.push_back(review_inline(p.n, {}));
            else
              reported.insert(p.n);
            break;
        }
      }
    }
    // Markers still open at the end of the run are reported, and their content moves to the level
    // beneath, so no text is lost.
    while (levels.size() > 1) {
      Level open = std::move(levels.back());
      levels.pop_back();
      reported.insert(open.n);
      for (Inline& i : open.content) push_inline(levels.back().content, std::move(i));
    }
    // The move is written out because a return does not move from a vector's element by itself.
    return std::move(levels.back().content);
  }

  // ---- inlines ------------------------------------------------------------

  // Emphasis written as HTML tags among the children of one node: each open
  // tag gathers what follows up to its closing tag. A tag left open is
  // dropped with its content kept, as every other tag is.
  struct HtmlLevel {
    Inline::Kind kind;
    std::string name;
    std::vector<Inline> content;
  };

  // The target is chosen after the pop, since the level being closed is no longer a valid parent.
  // Markers are paired before wrapping, so a review mark that opens and closes inside the tag
  // stays inside it. A tag with nothing in it leaves no inline.
  void close_html_level(std::vector<HtmlLevel>& levels, std::vector<Inline>& out) {
    HtmlLevel done = std::move(levels.back());
    levels.pop_back();
    std::vector<Inline>& into = levels.empty() ? out : levels.back().content;
    std::vector<Inline> content = pair_markers(std::move(done.content));
    if (!content.empty()) into.push_back(Inline::wrap(done.kind, std::move(content)));
  }

  // True when the node was a line break or emphasis tag and has been taken.
  bool take_html_tag(cmark_node* n, int depth, std::vector<HtmlLevel>& levels, std::vector<Inline>& out,
                     bool& after_break) {
    const std::string literal = literal_of(n);
    const std::optional<HtmlTag> tag = kept_html_tag(literal);
    if (!tag) return false;
    // Called to report markers inside the tag's own text; the cleaned string is not needed.
    clean_literal(literal);
    std::vector<Inline>& into = levels.empty() ? out : levels.back().content;
    if (tag->kind == Inline::Kind::br) {
      into.push_back(Inline{.kind = Inline::Kind::br});
      after_break = true;
      return true;
    }
    if (!tag->closing) {
      // At the nesting limit an opening tag is ignored, and what follows it stays in the current
      // level.
      if (depth + static_cast<int>(levels.size()) < kMaxNesting) levels.push_back({tag->kind, tag->name, {}});
      return true;
    }
    // Searching from the back finds the innermost open tag of that name. With "<b>" and then "<i>"
    // open, "</b>" is found at the outer level, so `keep` becomes 0 and both are closed, the inner
    // one first.
    const auto open = std::find_if(levels.rbegin(), levels.rend(), [&](const HtmlLevel& l) { return l.name == tag->name; });
    // A closing tag without an open partner is taken and leaves nothing behind.
    if (open == levels.rend()) return true;
    // A closing tag also closes the tags opened inside it, as a browser reads
    // "<b><i>x</b>".
    const std::size_t keep = static_cast<std::size_t>(levels.rend() - open) - 1;
    while (levels.size() > keep) close_html_level(levels, out);
    return true;
  }

  // Converts the children of one node into one run, with `levels` holding the HTML emphasis still
  // open. Pictures are blocks and cannot stay in the run, so they go to `pictures`; null means the
  // caller wants none. Marker pairing comes last, once the run is complete.
  std::vector<Inline> convert_children(cmark_node* node, const SourceMap& src, std::vector<Block>* pictures,
                                       int depth) {
    std::vector<Inline> out;
    std::vector<HtmlLevel> levels;
    bool after_break = false;
    for (cmark_node* c = cmark_node_first_child(node); c != nullptr; c = cmark_node_next(c)) {
      const cmark_node_type type = cmark_node_get_type(c);
      // The line break of "<br>" at a line's end stands for the line's end.
      if (type == CMARK_NODE_SOFTBREAK && after_break) continue;
      // Cleared before the next node is looked at, so only a soft break directly after the tag is
      // swallowed.
      after_break = false;
      if (type == CMARK_NODE_HTML_INLINE && take_html_tag(c, depth, levels, out, after_break)) continue;
      // Open HTML levels count towards the depth as if they were nodes, since they nest the result
      // just the same.
      convert_inline(c, src, pictures, depth + static_cast<int>(levels.size()), levels.empty() ? out : levels.back().content);
    }
    // Tags left open give up their content unwrapped. Its markers are still plain text here, so
    // the pairing below can match them with markers outside the tag.
    while (!levels.empty()) {
      HtmlLevel open = std::move(levels.back());
      levels.pop_back();
      std::vector<Inline>& into = levels.empty() ? out : levels.back().content;
      for (Inline& i : open.content) push_inline(into, std::move(i));
    }
    return pair_markers(std::move(out));
  }

  void convert_inline(cmark_node* n, const SourceMap& src, std::vector<Block>* pictures, int depth,
                      std::vector<Inline>& out) {
    // Beyond the limit the subtree is added as text, gathered by an iterator rather than by
    // recursion.
    if (depth > kMaxNesting) {
      push_text(out, sanitize_text(flat_text(n)));
      return;
    }
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT: {
        std::string lit = literal_of(n);
        std::size_t start = 0;
        while (true) {
          // A vertical tab in the text becomes a line break: "a\vb" gives text, break, text. The
          // split has to come before sanitize_text, which would turn the tab into a space.
          std::size_t vt = lit.find('\v', start);
          push_text(out, sanitize_text(std::string_view(lit).substr(start, vt == std::string::npos ? std::string::npos : vt - start)));
          if (vt == std::string::npos) break;
          out.push_back(Inline{.kind = Inline::Kind::br});
          start = vt + 1;
        }
        return;
      }
      case CMARK_NODE_SOFTBREAK:
        // A line end inside a paragraph is only a word gap; tidy() later reduces doubled spaces.
        push_text(out, " ");
        return;
      case CMARK_NODE_LINEBREAK:
        out.push_back(Inline{.kind = Inline::Kind::br});
        return;
      case CMARK_NODE_CODE:
        out.push_back(Inline{.kind = Inline::Kind::code, .v = clean_literal(literal_of(n))});
        return;
      case CMARK_NODE_HTML_INLINE:
        // The tag is dropped, but markers inside it still have to be reported.
        clean_literal(literal_of(n));
        return;
      case CMARK_NODE_EMPH:
        out.push_back(Inline::wrap(Inline::Kind::emph, convert_children(n, src, pictures, depth + 1)));
        return;
      case CMARK_NODE_STRONG:
        out.push_back(Inline::wrap(Inline::Kind::strong, convert_children(n, src, pictures, depth + 1)));
        return;
      case CMARK_NODE_LINK: {
        Inline link{.kind = Inline::Kind::link};
        const char* url = cmark_node_get_url(n);
        const char* title = cmark_node_get_title(n);
        link.url = clean_literal(url ? url : "");
        link.title = clean_literal(title ? title : "");
        // The tree does not tell how a link was written, so the source is consulted: a link whose
        // position holds "<" was written as "<address>".
        auto at = src.offset(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
        link.auto_ = at && src.text[*at] == '<';
        link.c = convert_children(n, src, pictures, depth + 1);
        out.push_back(std::move(link));
        return;
      }
      case CMARK_NODE_IMAGE: {
        ++book.image_counter;
        Block img{.kind = Block::Kind::image};
        const char* url = cmark_node_get_url(n);
        const char* title = cmark_node_get_title(n);
        img.src = clean_literal(url ? url : "");
        img.title = clean_literal(title ? title : "");
        // The alt text is converted as inlines and then flattened, so emphasis in it leaves just
        // its words. These children do not go through pair_markers here, so their markers reach
        // clean_literal below and are reported.
        std::vector<Inline> alt;
        for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c))
          convert_inline(c, src, nullptr, depth + 1, alt);
        img.alt = clean_literal(plain_text(alt, false));
        // A relative link needs the document's path to resolve against. Without a path, or when
        // the target is not an image path, `asset` stays absent and `src` alone describes the
        // picture.
        if (!doc_path.empty())
          if (auto resolved = assets::resolve_image_link(doc_path, img.src);
              resolved && assets::is_image_path(*resolved))
            img.asset = *resolved;
        if (pictures != nullptr) pictures->push_back(std::move(img));
        return;
      }
      case CMARK_NODE_FOOTNOTE_REFERENCE: {
        auto at = src.offset(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
        // The label is read back from the source text at the reference's position; a reference
        // without a readable label leaves nothing.
        std::optional<std::string> label = at ? label_at(src.text, *at) : std::nullopt;
        if (!label) return;
        std::string id = note_id(*label);
        // Kept in order of appearance, because convert_document adds the notes in this order and
        // uses the labels to find definitions that nobody refers to.
        references.emplace_back(normalize_label(*label), id);
        out.push_back(Inline{.kind = Inline::Kind::note, .id = id, .n = note_number(id)});
        return;
      }
      default:
        break;
    }
    // The extension's node type is assigned at run time, so it cannot be a case label above and is
    // recognised by name.
    if (std::string_view(cmark_node_get_type_string(n)) == "strikethrough") {
      out.push_back(Inline::wrap(Inline::Kind::strike, convert_children(n, src, pictures, depth + 1)));
      return;
    }
    // A node of another type leaves no inline of its own, but its children are kept.
    for (cmark_node* c = cmark_node_first_child(n); c != nullptr; c = cmark_node_next(c))
      convert_inline(c, src, pictures, depth + 1, out);
  }

  // The text of a subtree without recursion.
  static std::string flat_text(cmark_node* root) {
    std::string out;
    cmark_iter* it = cmark_iter_new(root);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(it)) != CMARK_EVENT_DONE) {
      // Containers give an enter and an exit event; counting only the enter adds one blank for a
      // paragraph, not two.
      if (ev != CMARK_EVENT_ENTER) continue;
      cmark_node* n = cmark_iter_get_node(it);
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK:
          out += literal_of(n);
          break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_PARAGRAPH:
          out += ' ';
          break;
        default:
          break;
      }
    }
    cmark_iter_free(it);
    return strip_markers(out);
  }

  // ---- blocks -------------------------------------------------------------

  static bool has_content(const std::vector<Inline>& inlines) {
    for (const Inline& i : inlines)
      if (i.kind != Inline::Kind::text || i.v.find_first_not_of(' ') != std::string::npos) return true;
    return false;
  }

  // Squeezes runs of spaces within each text inline, trims the start of the first and the end of
  // the last, then removes texts left empty. A lone "  a  b " becomes " a b " and then "a b".
  // Spaces next to other inlines stay, as they separate words.
  static void tidy(std::vector<Inline>& inlines) {
    for (Inline& i : inlines) {
      if (i.kind != Inline::Kind::text) continue;
      std::string out;
      for (char c : i.v) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
      }
      i.v = std::move(out);
    }
    if (!inlines.empty() && inlines.front().kind == Inline::Kind::text) {
      std::string& v = inlines.front().v;
      // For text of spaces alone the search gives npos, and the minimum turns that into the full
      // length, so the text is emptied.
      v.erase(0, std::min(v.size(), v.find_first_not_of(' ')));
    }
    if (!inlines.empty() && inlines.back().kind == Inline::Kind::text) {
      std::string& v = inlines.back().v;
      std::size_t e = v.find_last_not_of(' ');
      v.erase(e == std::string::npos ? 0 : e + 1);
    }
    std::erase_if(inlines, [](const Inline& i) { return i.kind == Inline::Kind::text && i.v.empty(); });
  }

  // With `top`, paragraphs from the line of the added references onwards are skipped. Footnote
  // definitions are exempt from that test, since they are the document's own content whatever line
  // they report.
  void convert_blocks(cmark_node* parent, const SourceMap& src, int depth, std::vector<Block>& out,
                      bool top = false) {
    for (cmark_node* c = cmark_node_first_child(parent); c != nullptr; c = cmark_node_next(c)) {
      if (top && synthetic_from_line > 0 &&
          static_cast<std::size_t>(cmark_node_get_start_line(c)) >= synthetic_from_line &&
          cmark_node_get_type(c) != CMARK_NODE_FOOTNOTE_DEFINITION)
        continue;
      convert_block(c, src, depth, out);
    }
  }

  void convert_block(cmark_node* n, const SourceMap& src, int depth, std::vector<Block>& out) {
    if (depth > kMaxNesting) {
      std::string text = sanitize_text(flat_text(n));
      if (text.find_first_not_of(' ') != std::string::npos) out.push_back(Block{.c = {Inline::of_text(text)}});
      return;
    }
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH: {
        std::vector<Block> pictures;
        std::vector<Inline> inl = convert_children(n, src, &pictures, depth + 1);
        // Pictures add nothing to the run, so a paragraph holding just a picture yields the image
        // block and no empty paragraph. When there is text as well, the pictures follow it.
        if (has_content(inl)) {
          tidy(inl);
          out.push_back(Block{.kind = Block::Kind::para, .c = std::move(inl)});
        }
        for (Block& p : pictures) out.push_back(std::move(p));
        return;
      }
      case CMARK_NODE_HEADING: {
        std::vector<Block> pictures;
        std::vector<Inline> inl = convert_children(n, src, &pictures, depth + 1);
        tidy(inl);
        // Headings are moved below the chapter title and stop at 6: with chapter level 2, level 1
        // becomes 3, while level 5 would be 7 and becomes 6.
        int level = std::min(6, cmark_node_get_heading_level(n) + chapter_level);
        out.push_back(Block{.kind = Block::Kind::heading, .c = std::move(inl), .level = static_cast<std::uint8_t>(level)});
        for (Block& p : pictures) out.push_back(std::move(p));
        return;
      }
      case CMARK_NODE_BLOCK_QUOTE: {
        Block q{.kind = Block::Kind::quote};
        // Each container adds one to the depth, which is what makes the limit at the top of
        // convert_block take effect.
        convert_blocks(n, src, depth + 1, q.blocks);
        out.push_back(std::move(q));
        return;
      }
      case CMARK_NODE_LIST: {
        Block l{.kind = Block::Kind::list};
        l.ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        // The start is stored unsigned, so a negative value is raised to 0 first. Bullet lists get
        // 1, whatever the parser reports.
        l.start = static_cast<std::uint32_t>(std::max(0, cmark_node_get_list_start(n)));
        if (!l.ordered) l.start = 1;
        for (cmark_node* item = cmark_node_first_child(n); item != nullptr; item = cmark_node_next(item)) {
          std::vector<Block> blocks;
          convert_blocks(item, src, depth + 1, blocks);
          l.items.push_back(std::move(blocks));
        }
        out.push_back(std::move(l));
        return;
      }
      case CMARK_NODE_CODE_BLOCK: {
        // The parser's literal ends with the newline before the closing fence, so newlines at the
        // end are cut.
        std::string lit = literal_of(n);
        while (!lit.empty() && lit.back() == '\n') lit.pop_back();
        out.push_back(Block{.kind = Block::Kind::code_block, .v = clean_literal(lit)});
        return;
      }
      case CMARK_NODE_HTML_BLOCK: {
        // What remains of the HTML is parsed as a document of its own. Its positions refer to the
        // new text, hence a separate SourceMap. The new text may hold HTML blocks again, and the
        // added depth puts an end to that.
        std::string text = strip_html_lines(literal_of(n));
        if (text.empty()) return;
        NodePtr doc = parse_markdown(text);
        SourceMap inner(text);
        std::size_t saved = synthetic_from_line;
        synthetic_from_line = 0;
        convert_blocks(doc.get(), inner, depth + 1, out);
        synthetic_from_line = saved;
        return;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        out.push_back(Block{.kind = Block::Kind::scene_break});
        return;
      case CMARK_NODE_FOOTNOTE_DEFINITION: {
        // The label is read from the source, searching back from the position the node reports.
        std::optional<std::string> label =
            definition_label(src, cmark_node_get_start_line(n), cmark_node_get_start_column(n));
        std::vector<Block> blocks;
        convert_blocks(n, src, depth + 1, blocks);
        // Definitions are set aside, not put into the scene. With duplicate labels, emplace keeps
        // the first.
        if (label) definitions.emplace(normalize_label(*label), std::move(blocks));
        return;
      }
      default:
        convert_blocks(n, src, depth + 1, out);
        return;
    }
  }

  // The lines of an HTML block as Markdown text to parse again: the tags at
  // a line's start go, except the line breaks and emphasis the inline pass
  // reads; a line left holding a bare "<" gets it escaped, so that it reads
  // as text and not as markup again.
  static std::string strip_html_lines(std::string_view html) {
    // For "<div>", "<em>Hi</em> there" and "</div>" on three lines, the div lines hold no kept tag
    // and vanish, and the result is the middle line unchanged.
    std::vector<std::string> lines;
    std::string pending;  // kept tags of a line that held nothing else
    std::size_t pos = 0;
    while (pos <= html.size()) {
      std::size_t e = html.find('\n', pos);
      std::string_view raw = html.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
      std::string line(yaml_trim(raw));
      if (line.empty()) {
        // A blank line ends a paragraph, so tags waiting for text are dropped and do not cross
        // into the next one.
        pending.clear();
        lines.emplace_back();
      } else {
        std::string kept;  // kept tags met before the text begins
        std::size_t at = 0;
        // Walks over the tags at the start of the line one at a time; `at` ends at the first
        // character that does not begin a complete tag.
        while (const std::optional<std::size_t> end = leading_tag_end(line, at)) {
          std::size_t next = *end;
          while (next < line.size() && (line[next] == ' ' || line[next] == '\t')) ++next;
          // A kept tag keeps the blank after it: "</em> and" is two words.
          if (kept_html_tag(std::string_view(line).substr(at, *end - at))) kept.append(line, at, next - at);
          at = next;
        }
        std::string text = line.substr(at);
        if (text.empty()) {
          // A line of tags alone would open an HTML block of its own: its
          // kept tags join the text above, or the text below.
          if (!kept.empty()) {
            if (!lines.empty() && !lines.back().empty())
              lines.back() += kept;
            else
              pending += kept;
          }
        } else {
          // What still starts with "<" here was not a tag to leading_tag_end, such as "<3 you",
          // which becomes "\<3 you".
          if (text.front() == '<') text.insert(0, "\\");
          lines.push_back(pending + kept + text);
          pending.clear();
        }
      }
      if (e == std::string_view::npos) break;
      pos = e + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out += lines[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The end of the tag that starts at `at`: "<" then "/" or an ASCII letter,
  // up to the next ">" with no "<" before it.
  static std::optional<std::size_t> leading_tag_end(std::string_view line, std::size_t at) {
    // A "<" that ends the line cannot start a tag, and this test also keeps the next read within
    // the text.
    if (at + 1 >= line.size() || line[at] != '<') return std::nullopt;
    const char c = line[at + 1];
    if (c != '/' && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    const std::size_t gt = line.find('>', at);
    const std::size_t lt = line.find('<', at + 1);
    // In "<a <b>" the second "<" at 3 comes before the ">" at 5, so the first one is not taken as
    // a tag.
    if (gt == std::string_view::npos || (lt != std::string_view::npos && lt < gt)) return std::nullopt;
    return gt + 1;
  }

  // Carriage returns count as blanks, so an empty line with a CRLF ending is still seen as empty.
  static std::string yaml_trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
  }
};

// ASCII is decided directly and the rest is left to ICU, so letters of other scripts survive in
// note ids.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

// Goes into the children too, as a marker may sit at whatever level its text ended up.
void strip_inline_markers(std::vector<Inline>& inlines) {
  for (Inline& i : inlines) {
    i.v = strip_markers(i.v);
    i.url = strip_markers(i.url);
    i.title = strip_markers(i.title);
    i.text = strip_markers(i.text);
    strip_inline_markers(i.c);
  }
}

// Run once a pass has been accepted, on the scene and on the definitions, to take out markers
// still standing in their text fields.
void clear_leftover_markers(std::vector<Block>& blocks) {
  for_each_block(blocks, [](Block& b) {
    strip_inline_markers(b.c);
    b.v = strip_markers(b.v);
    b.src = strip_markers(b.src);
    b.alt = strip_markers(b.alt);
    b.title = strip_markers(b.title);
  });
}

// What converting a document did to the book besides its scene, so that
// the same conversion can be done again without parsing.
struct Converted {
  Scene scene;
  std::vector<std::string> fresh_ids;  // the notes it numbered, in order
  std::vector<Note> notes;             // the notes it added
  std::vector<std::string> dropped;
  std::uint32_t images = 0;    // pictures it counted
  std::uint32_t comments = 0;  // review comments it counted
  bool standalone = true;      // it used no note an earlier document numbered
};

using ConvertedDocs = std::map<hash::Digest, std::shared_ptr<const Converted>>;

// The documents the last book build converted, by what each conversion
// read: the document, the compile's review settings, the chapter level,
// how many notes were numbered and comments counted before it. A build
// takes a document from here when all of these are the same and the notes
// it numbers are not numbered yet; it keeps only what it used.
struct ConvertedCache {
  // Held just while the map is copied or replaced, not during conversion. Of two builds running
  // together, the one that finishes last leaves its documents here.
  std::mutex mu;
  ConvertedDocs docs;
};

ConvertedCache& converted_cache() {
  static ConvertedCache* cache = new ConvertedCache;  // lives until exit
  return *cache;
}

// Whatever influences a conversion's result must be hashed here, or a stale scene would be
// replayed. Note and comment counts belong to it because their numbers are stored inside the
// scene; the picture counter does not, as only the difference is recorded.
hash::Digest conversion_key(const BookState& book, const std::string& id, const CompileDoc* doc,
                            std::uint8_t chapter_level, const CompileInput& input) {
  hash::Blake3 h;
  auto num = [&](std::uint64_t v) { h.update(std::string_view(reinterpret_cast<const char*>(&v), sizeof v)); };
  // The length goes in first, so that "ab" followed by "c" and "a" followed by "bc" give different
  // keys.
  auto str = [&](std::string_view t) {
    num(t.size());
    h.update(t);
  };
  str(id);
  // Tells a missing document from one that is present with an empty body and path.
  num(doc != nullptr);
  if (doc != nullptr) {
    str(doc->body);
    str(doc->path);
  }
  num(chapter_level);
  num(static_cast<std::uint64_t>(input.suggestions));
  num(static_cast<std::uint64_t>(input.comments));
  num(book.note_numbers.size());
  num(book.comment_base);
  return h.finalize();
}

// Repeats marking, parsing and walking until a pass reports no marker number that is new to the
// skip set. The set grows with every repeat, so the loop ends. Notes, comment counts and dropped
// text are added to the book only after that, from the accepted pass.
Scene convert_document(BookState& book, const std::string& id, const CompileDoc* doc, std::uint8_t chapter_level,
                       const CompileInput& input, Converted* record) {
  // Static, because `body` and `path` are references and need an object that lives on. A missing
  // document is converted as empty text.
  static const std::string none;
  const std::string& body = doc != nullptr ? doc->body : none;
  const std::string& path = doc != nullptr ? doc->path : none;
  SkipSet skip;
  const std::uint32_t images_before = book.image_counter;
  while (true) {
    MarkedText marked = mark_for_export(body, input.suggestions, input.comments == CompileComments::keep, skip);
    std::string text = escape_html_comments(marked.text);
    std::vector<std::string> candidates = definition_candidates(text);
    std::size_t synthetic_line = 0;
    // The parser discards footnote definitions without a reference. Adding one reference for each
    // candidate keeps them in the tree, and skipping the added paragraph in convert_blocks keeps
    // these references out of the pass, so unused definitions can be told apart and listed as
    // dropped.
    if (!candidates.empty()) {
      synthetic_line = SourceMap(text).line_count() + 2;
      text += "\n\n";
      for (const std::string& c : candidates) text += "[^" + c + "]";
      text += "\n";
    }
    NodePtr root = parse_markdown(text);
    // Built after the last change to `text`, because the map keeps a view of it.
    SourceMap src(text);
    DocPass pass{book, id, path, chapter_level, marked.items, {}, {}, {}, {}, {}, synthetic_line, {}};
    Scene scene{id, {}};
    pass.convert_blocks(root.get(), src, 0, scene.blocks, true);
    // A number already skipped does not ask for another pass; otherwise one that keeps being
    // reported would repeat the loop for ever.
    bool fresh = false;
    for (std::uint32_t n : pass.reported)
      if (skip.insert(n).second) fresh = true;
    if (fresh) {
      // A discarded pass numbers no note and counts no picture.
      for (const std::string& n : pass.fresh_ids) book.note_numbers.erase(n);
      book.image_counter = images_before;
      continue;
    }
    clear_leftover_markers(scene.blocks);
    for (auto& [label, blocks] : pass.definitions) clear_leftover_markers(blocks);
    // Sizes before this document adds anything; what lies beyond them afterwards is what the
    // record keeps for replay.
    const std::size_t notes_before = book.notes.size();
    const std::size_t dropped_before = book.dropped.size();
    std::uint32_t comments = 0;
    for (const ReviewItem& item : marked.items)
      if (item.kind == ReviewItem::Kind::comment) ++comments;
    // Raised after the walk, since review_inline numbers this document's comments from the old
    // base. With base 3 and two comments here, the next document starts from 5.
    book.comment_base += comments;
    std::set<std::string> referenced;
    for (const auto& [label, note_id] : pass.references) {
      // Marked before the check below, so a definition counts as used even when its note was added
      // earlier.
      referenced.insert(label);
      if (book.note_ids.contains(note_id)) continue;
      // The lookup finds its entry, because the pass numbers a note whenever it records a
      // reference.
      Note note{note_id, book.note_numbers.at(note_id), {}};
      // A reference without a matching definition still gets its note, with no blocks.
      if (auto it = pass.definitions.find(label); it != pass.definitions.end()) note.blocks = it->second;
      book.note_ids.insert(note_id);
      book.notes.push_back(std::move(note));
    }
    // Definitions without a reference are kept as plain text for the caller, ordered by normalised
    // label.
    for (const auto& [label, blocks] : pass.definitions)
      if (!referenced.contains(label)) book.dropped.push_back(plain_text(blocks));
    if (record != nullptr) {
      record->scene = scene;
      record->fresh_ids = pass.fresh_ids;
      record->notes.assign(book.notes.begin() + static_cast<std::ptrdiff_t>(notes_before), book.notes.end());
      record->dropped.assign(book.dropped.begin() + static_cast<std::ptrdiff_t>(dropped_before), book.dropped.end());
      record->images = book.image_counter - images_before;
      record->comments = comments;
      record->standalone = !pass.numbered_before;
    }
    return scene;
  }
}

// A document converted as before: its notes numbered and added, its
// pictures and comments counted, its scene copied.
Scene replay(BookState& book, const Converted& c) {
  for (const std::string& n : c.fresh_ids) {
    auto [it, fresh] = book.note_numbers.emplace(n, 0);
    it->second = static_cast<std::uint32_t>(book.note_numbers.size());
  }
  book.image_counter += c.images;
  book.comment_base += c.comments;
  for (const Note& note : c.notes) {
    book.note_ids.insert(note.id);
    book.notes.push_back(note);
  }
  book.dropped.insert(book.dropped.end(), c.dropped.begin(), c.dropped.end());
  return c.scene;
}

// Converts the document, or replays its conversion from the last build.
Scene convert_or_replay(BookState& book, const std::string& id, const CompileDoc* doc, std::uint8_t chapter_level,
                        const CompileInput& input, const ConvertedDocs& last, ConvertedDocs& used) {
  const hash::Digest key = conversion_key(book, id, doc, chapter_level, input);
  // This build's own entries come first, which serves a document that appears twice; then those of
  // the last build.
  for (const ConvertedDocs* from : {static_cast<const ConvertedDocs*>(&used), &last}) {
    auto it = from->find(key);
    if (it == from->end()) continue;
    const Converted& c = *it->second;
    const bool numbered = std::any_of(c.fresh_ids.begin(), c.fresh_ids.end(),
                                      [&](const std::string& n) { return book.note_numbers.contains(n); });
    // One of the notes already has a number, so replaying would clash with it; the document is
    // converted anew.
    if (numbered) break;
    used.insert_or_assign(key, it->second);
    return replay(book, c);
  }
  auto c = std::make_shared<Converted>();
  Scene scene = convert_document(book, id, doc, chapter_level, input, c.get());
  // A conversion that used an earlier document's note is not kept: the key covers how many notes
  // were numbered, not which ones.
  if (c->standalone) used.insert_or_assign(key, std::move(c));
  return scene;
}

// The callback changes the book's state, so the order in which map_chapter calls it is the order
// in which notes and comments are numbered. An id missing from the input is converted as an empty
// document and still counts as progress.
Chapter build_chapter(BookState& book, const CompileGroup& group, std::uint8_t level, const CompileInput& input,
                      std::uint32_t& done, std::uint32_t total, const BookProgress& progress, const ConvertedDocs& last,
                      ConvertedDocs& used) {
  return ir::map_chapter(group, [&](const std::string& id) {
    auto it = input.docs.find(id);
    Scene scene =
        convert_or_replay(book, id, it != input.docs.end() ? &it->second : nullptr, level, input, last, used);
    ++done;
    if (progress) progress(done, total);
    return scene;
  });
}

}  // namespace

// Works on bytes, which is sound for UTF-8 because bytes of longer sequences are 0x80 or higher.
// Tab, newline and carriage return stay, vertical tab and form feed become a space, and other
// control characters below 0x20 go: "a\x01b\vc" becomes "ab c".
std::string sanitize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) {
      if (c == '\t' || c == '\n' || c == '\r') out.push_back(static_cast<char>(c));
      else if (c == '\v' || c == '\f') out.push_back(' ');
      continue;
    }
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Puts a backslash before "<!--" at the start of a line, so that Markdown reads it as text and not
// as an HTML block. "  <!-- x" becomes "  \<!-- x". Lines are neither added nor removed.
std::string escape_html_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The character of the code fence now open, or 0. Inside a fence a backslash would show up in
  // the code, so nothing is escaped there, and a fence of the other character does not close it.
  char fence = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t e = text.find('\n', pos);
    std::size_t end = e == std::string_view::npos ? text.size() : e + 1;
    std::string_view line = text.substr(pos, end - pos);
    std::size_t lead = 0;
    while (lead < line.size() && lead < 4 && line[lead] == ' ') ++lead;
    std::string_view rest = line.substr(lead);
    // Four leading spaces make indented code in Markdown, so such a line neither opens a fence nor
    // gets escaped.
    if (lead < 4) {
      char f = rest.starts_with("```") ? '`' : rest.starts_with("~~~") ? '~' : 0;
      if (f != 0) {
        if (fence == 0)
          fence = f;
        else if (fence == f)
          fence = 0;
      } else if (fence == 0 && rest.starts_with("<!--")) {
        out += line.substr(0, lead);
        out += '\\';
        out += rest;
        pos = end;
        continue;
      }
    }
    out += line;
    pos = end;
  }
  return out;
}

// Converts the entries in order against one BookState, then moves the collected notes, dropped
// text and counts into the book. Progress is reported once with 0 before the work starts and then
// after each document, replayed ones included.
ExportBook build_book(const CompileInput& input, bool title_page, const BookProgress& progress) {
  ExportBook book;
  const std::vector<std::string> leaves = collect_leaf_units(input.entries);
  const auto total = static_cast<std::uint32_t>(leaves.size());
  if (progress) progress(0, total);
  bool has_part = std::any_of(input.entries.begin(), input.entries.end(), [](const CompileEntry& e) { return e.is_part; });
  // With parts, a chapter sits one level lower, and the headings inside documents move down with
  // it.
  book.chapter_level = has_part ? 2 : 1;
  BookState state;
  std::uint32_t done = 0;
  ConvertedCache& cache = converted_cache();
  ConvertedDocs last;
  {
    std::lock_guard lock(cache.mu);
    last = cache.docs;
  }
  // Collects the entries this build stores or replays. It replaces the cache at the end, so
  // documents no longer in the book do not pile up.
  ConvertedDocs used;
  for (const CompileEntry& e : input.entries) {
    Division d;
    d.is_part = e.is_part;
    if (e.is_part) d.title = sanitize_text(e.title);
    for (const CompileGroup& g : e.chapters)
      d.chapters.push_back(build_chapter(state, g, book.chapter_level, input, done, total, progress, last, used));
    book.divisions.push_back(std::move(d));
  }
  {
    std::lock_guard lock(cache.mu);
    cache.docs = std::move(used);
  }
  // Hands the notes over in rising order of the numbers that the scenes show.
  std::stable_sort(state.notes.begin(), state.notes.end(), [](const Note& a, const Note& b) { return a.n < b.n; });
  book.notes = std::move(state.notes);
  book.dropped = std::move(state.dropped);
  book.id = input.project_id;
  book.title = sanitize_text(input.title);
  book.author = input.author;
  book.lang = input.lang;
  book.title_page = title_page;
  book.docs = total;
  book.excluded = input.left_out;
  book.images = state.image_counter;
  return book;
}

}  // namespace zazuv::export_
