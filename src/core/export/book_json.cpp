/*
 * Builds a JSON tree from the export document, top down: the book form walks divisions and notes,
 * a chapter walks its scenes, and the block and inline forms call themselves again for nested
 * content. Objects for blocks and inlines begin with a "t" tag, which tells a reader what other
 * keys to expect. The functions share no state and write nothing out; they return values that the
 * caller nests into its own. Recursion goes as deep as the document does, so the depth is bounded
 * by whoever built it.
 */
#include "core/export/book_json.hpp"

namespace zazuv::export_ {

namespace {

using json::Value;

// An absent string becomes null while a present but empty one stays "", so a reader can tell the
// two apart.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

Value tagged(std::string_view t) {
  Value o = Value::object();
  o.add("t", Value(t));
  return o;
}

Value inlines(const std::vector<Inline>& list) {
  Value a = Value::array();
  a.as_array().reserve(list.size());
  for (const Inline& i : list) a.push_back(to_json_value(i));
  return a;
}

// Takes the object by value so that the caller decides whether it already carries a tag; title and
// scenes are then added after whatever is there.
Value chapter_fields(Value o, const Chapter& ch) {
  o.add("title", opt_text(ch.title));
  Value scenes = Value::array();
  for (const Scene& s : ch.scenes) {
    Value so = Value::object();
    so.add("id", Value(s.id));
    so.add("blocks", to_json_value(s.blocks));
    scenes.push_back(std::move(so));
  }
  o.add("scenes", std::move(scenes));
  return o;
}

}  // namespace

Value to_json_value(const Inline& i) {
  using K = Inline::Kind;
  switch (i.kind) {
    case K::text: {
      Value o = tagged("text");
      o.add("v", Value(i.v));
      return o;
    }
    case K::emph:
    case K::strong:
    case K::strike:
    case K::ins: {
      Value o = tagged(i.kind == K::emph ? "emph" : i.kind == K::strong ? "strong" : i.kind == K::strike ? "strike" : "ins");
      o.add("c", inlines(i.c));
      return o;
    }
    case K::code: {
      Value o = tagged("code");
      o.add("v", Value(i.v));
      return o;
    }
    case K::link: {
      Value o = tagged("link");
      o.add("url", Value(i.url));
      o.add("title", Value(i.title));
      o.add("auto", Value(i.auto_));
      o.add("c", inlines(i.c));
      return o;
    }
    case K::br:
      return tagged("br");
    case K::note: {
      Value o = tagged("note");
      o.add("id", Value(i.id));
      o.add("n", Value(i.n));
      return o;
    }
    case K::del: {
      Value o = tagged("del");
      o.add("c", inlines(i.c));
      // Written only when true, so a reader has to take a missing "sub" as false.
      if (i.sub) o.add("sub", Value(true));
      return o;
    }
    case K::comment: {
      Value o = tagged("comment");
      // Here "id" is the comment's number, unlike a note, which has a text "id" and its number
      // under "n".
      o.add("id", Value(i.n));
      o.add("text", Value(i.text));
      o.add("c", inlines(i.c));
      return o;
    }
  }
  // Reached only by a kind outside the cases above; the result is a text object without "v".
  return tagged("text");
}

Value to_json_value(const Block& b) {
  using K = Block::Kind;
  switch (b.kind) {
    case K::para: {
      Value o = tagged("para");
      o.add("c", inlines(b.c));
      return o;
    }
    case K::heading: {
      Value o = tagged("heading");
      // The level is a byte-sized integer, which C++ treats as a character type; widening it makes
      // it a plain number.
      o.add("level", Value(static_cast<unsigned>(b.level)));
      o.add("c", inlines(b.c));
      return o;
    }
    case K::quote: {
      Value o = tagged("quote");
      // A quote's "c" holds blocks, where a paragraph's or heading's "c" holds inlines.
      o.add("c", to_json_value(b.blocks));
      return o;
    }
    case K::list: {
      Value o = tagged("list");
      o.add("ordered", Value(b.ordered));
      o.add("start", Value(b.start));
      // An item is itself an array of blocks, so this is an array of arrays: a list of two
      // one-paragraph items gives two arrays of one block.
      Value items = Value::array();
      for (const auto& item : b.items) items.push_back(to_json_value(item));
      o.add("items", std::move(items));
      return o;
    }
    case K::code_block: {
      Value o = tagged("code_block");
      o.add("v", Value(b.v));
      return o;
    }
    case K::scene_break:
      return tagged("scene_break");
    case K::image: {
      Value o = tagged("image");
      o.add("src", Value(b.src));
      o.add("alt", Value(b.alt));
      o.add("title", Value(b.title));
      o.add("asset", opt_text(b.asset));
      return o;
    }
  }
  return tagged("para");
}

Value to_json_value(const std::vector<Block>& blocks) {
  Value a = Value::array();
  a.as_array().reserve(blocks.size());
  for (const Block& b : blocks) a.push_back(to_json_value(b));
  return a;
}

Value to_json_value(const Chapter& ch, bool division) {
  return chapter_fields(division ? tagged("chapter") : Value::object(), ch);
}

Value to_json_value(const ExportBook& book) {
  Value o = Value::object();
  o.add("id", Value(book.id));
  o.add("title", Value(book.title));
  o.add("author", opt_text(book.author));
  o.add("lang", Value(book.lang));
  o.add("title_page", Value(book.title_page));
  o.add("chapter_level", Value(static_cast<unsigned>(book.chapter_level)));
  Value divisions = Value::array();
  // A part keeps its chapters in an untagged list under its title. Outside a part, a division
  // stands for its first chapter, which goes in directly with the "chapter" tag; one without
  // chapters adds no entry, and the check also keeps front() off an empty vector.
  for (const Division& d : book.divisions) {
    if (d.is_part) {
      Value p = tagged("part");
      p.add("title", Value(d.title));
      Value chapters = Value::array();
      for (const Chapter& ch : d.chapters) chapters.push_back(to_json_value(ch, false));
      p.add("chapters", std::move(chapters));
      divisions.push_back(std::move(p));
    } else if (!d.chapters.empty()) {
      divisions.push_back(to_json_value(d.chapters.front(), true));
    }
  }
  o.add("divisions", std::move(divisions));
  Value notes = Value::array();
  for (const Note& n : book.notes) {
    Value no = Value::object();
    no.add("id", Value(n.id));
    no.add("n", Value(n.n));
    no.add("blocks", to_json_value(n.blocks));
    notes.push_back(std::move(no));
  }
  o.add("notes", std::move(notes));
  o.add("docs", Value(book.docs));
  o.add("excluded", Value(book.excluded));
  o.add("images", Value(book.images));
  o.add("images_skipped", Value(book.images_skipped));
  Value dropped = Value::array();
  for (const std::string& s : book.dropped) dropped.push_back(Value(s));
  o.add("dropped", std::move(dropped));
  return o;
}

}  // namespace zazuv::export_
