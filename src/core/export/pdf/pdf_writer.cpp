/*
 * Turns an export book and a preset into a typeset PDF. write_pdf() finds the engine, render()
 * settles the font and has the book's JSON files made, typeset_files() bundles them with template,
 * pictures and fonts for the engine, and set_identity() stamps the result. Book content passes
 * through three steps in order: nesting is limited, pictures are placed, inlines are prepared. The
 * set of note numbers already referenced runs through all chapters in reading order and then
 * through the notes, so the order of these calls matters. Chapter JSON is kept between compiles in
 * one cache behind a mutex.
 */
#include "core/export/pdf/pdf_writer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "base/hash/blake3.hpp"
#include "base/json/writer.hpp"
#include "core/export/book_json.hpp"
#include "core/export/link_scheme.hpp"
#include "core/export/pdf/hyphen_id.hpp"
#include "core/export/pdf/pdf_meta.hpp"

namespace zazuv::pdf {

namespace {

using json::Value;

// Gives null for a value that is not an object as well as for an absent key, so callers can look
// things up without testing the type first.
const Value* member(const Value& o, std::string_view key) { return o.is_object() ? o.find(key) : nullptr; }

Value* member(Value& o, std::string_view key) {
  if (!o.is_object()) return nullptr;
  for (json::Member& m : o.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

bool tag_is(const Value& o, std::string_view t) {
  const Value* v = member(o, "t");
  return v && v->is_string() && v->as_string() == t;
}

// Replaces the value in place when the key is there, so the object never gets the same key twice
// through this function.
void set_member(Value& o, std::string_view key, Value v) {
  if (Value* m = member(o, key)) {
    *m = std::move(v);
    return;
  }
  o.add(std::string(key), std::move(v));
}

void remove_member(Value& o, std::string_view key) {
  auto& members = o.as_object();
  std::erase_if(members, [&](const json::Member& m) { return m.key == key; });
}

const export_::ExportImage* picture_of(const Value& image, const export_::ExportBook& book) {
  const Value* asset = member(image, "asset");
  if (!asset || !asset->is_string()) return nullptr;
  auto it = book.image_table.find(asset->as_string());
  return it == book.image_table.end() ? nullptr : &it->second;
}

std::string trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

// How deep the engine can nest: block quotes and lists cost it far more
// than inlines, and its JSON reader stops at 128 levels.
constexpr int kMaxBlockNesting = 6;
// Each wrapper costs two JSON levels, its object and its "c" array, and a list costs three, with
// "items" and the item. So 40 wrappers inside 6 lists take 80 + 18 = 98 levels, which leaves room
// under 128 for the book around them.
constexpr int kMaxInlineNesting = 40;

bool is_inline_wrapper(const Value& v) {
  for (std::string_view t : {"emph", "strong", "strike", "ins", "del", "comment", "link"})
    if (tag_is(v, t)) return true;
  return false;
}

// This and splice_deep() call each other: splice_deep() handles one list of elements, and this one
// takes it a level down.
void limit_nesting(Value& list, int blocks, int inlines);

// Below the limit a quote, list or inline wrapper keeps its children; past
// it, its children take its place, so no text is lost.
void splice_deep(Value& list, int blocks, int inlines) {
  Value::Array out;
  out.reserve(list.as_array().size());
  for (Value& e : list.as_array()) {
    const bool quote = tag_is(e, "quote");
    const bool lst = tag_is(e, "list");
    const bool wrap = is_inline_wrapper(e);
    // The counts start at 0, so six quotes or lists inside each other are kept and the seventh
    // gives way. Its children are handled with the same counts, so an eighth inside it is taken
    // apart too before they move up into the output.
    if ((quote && blocks >= kMaxBlockNesting) || (wrap && inlines >= kMaxInlineNesting)) {
      if (Value* c = member(e, "c"); c && c->is_array()) {
        splice_deep(*c, blocks, inlines);
        for (Value& child : c->as_array()) out.push_back(std::move(child));
      }
      continue;
    }
    // A list past the limit loses its item bounds: the contents of all items follow each other in
    // their order.
    if (lst && blocks >= kMaxBlockNesting) {
      if (Value* items = member(e, "items"); items && items->is_array())
        for (Value& item : items->as_array()) {
          if (!item.is_array()) continue;
          splice_deep(item, blocks, inlines);
          for (Value& child : item.as_array()) out.push_back(std::move(child));
        }
      continue;
    }
    if (quote) {
      if (Value* c = member(e, "c"); c && c->is_array()) limit_nesting(*c, blocks + 1, inlines);
    } else if (lst) {
      if (Value* items = member(e, "items"); items && items->is_array())
        for (Value& item : items->as_array())
          if (item.is_array()) limit_nesting(item, blocks + 1, inlines);
    } else if (Value* c = member(e, "c"); c && c->is_array()) {
      limit_nesting(*c, blocks, wrap ? inlines + 1 : inlines);
    }
    out.push_back(std::move(e));
  }
  list.as_array() = std::move(out);
}

void limit_nesting(Value& list, int blocks, int inlines) {
  if (list.is_array()) splice_deep(list, blocks, inlines);
}

void limit_chapter(Value& chapter) {
  if (Value* scenes = member(chapter, "scenes"); scenes && scenes->is_array())
    for (Value& s : scenes->as_array())
      if (Value* blocks = member(s, "blocks")) limit_nesting(*blocks, 0, 0);
}

void limit_divisions(Value& divisions) {
  if (!divisions.is_array()) return;
  // A division with a "chapters" array holds its chapters there; one without is itself the chapter
  // and has the scenes directly.
  for (Value& d : divisions.as_array()) {
    if (Value* chapters = member(d, "chapters"); chapters && chapters->is_array())
      for (Value& ch : chapters->as_array()) limit_chapter(ch);
    else
      limit_chapter(d);
  }
}

// The notes by number and `cfg`, which the book data gets after its
// divisions (the notes' first references continuing from theirs).
void add_notes_and_cfg(Value& data, const export_::ExportBook& book, const CompilePreset& preset,
                       std::string_view family, const FontSet& fonts, std::set<std::uint64_t>& seen) {
  const std::string lang = engine_lang(book.lang);
  const bool hyphenate = lang == "id";
  const auto area = text_area_pt(preset.page);
  Value notes = Value::object();
  for (const export_::Note& note : book.notes) {
    // The same three steps as for a chapter. Limiting comes first, so the two walks after it also
    // recurse less deeply.
    Value blocks = export_::to_json_value(note.blocks);
    limit_nesting(blocks, 0, 0);
    place_images(blocks, book, area);
    prepare_inlines(blocks, hyphenate, seen);
    notes.add(std::to_string(note.n), std::move(blocks));
  }
  set_member(data, "notes", std::move(notes));

  PageGeometry g = page_geometry(preset.page);
  Value cfg = Value::object();
  cfg.add("width", Value(g.width));
  cfg.add("height", Value(g.height));
  cfg.add("top", Value(g.top));
  cfg.add("bottom", Value(g.bottom));
  cfg.add("x", Value(g.x));
  cfg.add("font", Value(family));
  // The candidates stand in order of preference, and only families the font set has are passed on,
  // so the list may be empty.
  Value mono = Value::array();
  for (std::string_view m : {"Cascadia Mono", "Consolas", "DejaVu Sans Mono", "Liberation Mono", "Courier New",
                             "Libertinus Serif"})
    if (fonts.has_family(m)) mono.push_back(Value(m));
  cfg.add("mono", std::move(mono));
  cfg.add("size", Value(preset.page == PageSize::a5 || preset.page == PageSize::trade ? 10.5 : 11.5));
  cfg.add("lang", Value(lang));
  cfg.add("book", Value(preset.paragraphs == CompileParagraphs::book));
  cfg.add("running_heads", Value(preset.running_heads));
  cfg.add("page_numbers", Value(preset.page_numbers));
  cfg.add("chapter_level", Value(static_cast<unsigned>(book.chapter_level)));
  cfg.add("scene_break", Value("\u2042"));
  data.add("cfg", std::move(cfg));
}

// The bytes a chapter's file is made from, each field length-prefixed so
// that no two chapters give the same.
class ChapterKey {
 public:
  explicit ChapterKey(std::string& buf) : b_(buf) {}
  void chapter(const export_::Chapter& ch, bool division) {
    num(division);
    opt(ch.title);
    num(ch.scenes.size());
    for (const export_::Scene& s : ch.scenes) {
      str(s.id);
      blocks(s.blocks);
    }
  }

 private:
  // Eight bytes in the machine's own order, which is enough because the keys are compared only
  // within this process.
  void num(std::uint64_t v) { b_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  // The length in front keeps neighbouring fields apart: "ab" then "c" gives other bytes than "a"
  // then "bc".
  void str(std::string_view s) {
    num(s.size());
    b_.append(s);
  }
  // The flag tells an absent title from an empty one.
  void opt(const std::optional<std::string>& s) {
    num(s.has_value());
    if (s) str(*s);
  }
  // A field that comes to affect the chapter's JSON has to be added here or in blocks(), or a
  // changed chapter would be answered with its old text.
  void inlines(const std::vector<export_::Inline>& list) {
    num(list.size());
    for (const export_::Inline& i : list) {
      num(static_cast<std::uint64_t>(i.kind));
      str(i.v);
      str(i.url);
      str(i.title);
      num(i.auto_);
      inlines(i.c);
      str(i.id);
      num(i.n);
      num(i.sub);
      str(i.text);
    }
  }
  void blocks(const std::vector<export_::Block>& list) {
    num(list.size());
    for (const export_::Block& b : list) {
      num(static_cast<std::uint64_t>(b.kind));
      inlines(b.c);
      num(b.level);
      blocks(b.blocks);
      num(b.ordered);
      num(b.start);
      num(b.items.size());
      for (const auto& item : b.items) blocks(item);
      str(b.v);
      str(b.src);
      str(b.alt);
      str(b.title);
      opt(b.asset);
    }
  }
  std::string& b_;
};

// The chapter files of the last compile, by what they were made from:
// a chapter like one then, met with the same notes before it, is not made
// again. Only the files the last compile used are kept.
struct ChapterFiles {
  // The same chapter can need two texts, because a note's "first" flag depends on the references
  // before it. The digest does not cover that, so seen_before is compared on its own, and
  // seen_after lets a reused chapter move the set on without being walked.
  struct Made {
    std::set<std::uint64_t> seen_before;  // note numbers referenced before the chapter
    std::set<std::uint64_t> seen_after;
    std::shared_ptr<const std::string> text;
  };
  std::mutex mu;
  std::map<hash::Digest, Made> made;
};

ChapterFiles& chapter_files() {
  static ChapterFiles* files = new ChapterFiles;  // lives until exit
  return *files;
}

}  // namespace

// All in millimetres: page width and height, then the margins. The return after the switch serves
// a value outside the listed ones.
PageGeometry page_geometry(PageSize page) {
  switch (page) {
    case PageSize::a5: return {148, 210, 18, 20, 16};
    case PageSize::a4: return {210, 297, 25, 27, 25};
    case PageSize::letter: return {215.9, 279.4, 25.4, 27, 25.4};
    case PageSize::trade: return {152.4, 228.6, 19, 21, 17};
  }
  return {148, 210, 18, 20, 16};
}

std::pair<double, double> page_size_mm(PageSize page) {
  PageGeometry g = page_geometry(page);
  return {g.width, g.height};
}

// For A5 the width is 148 - 2 * 16 = 116 mm, about 328.8 pt, and the height 210 - 18 - 20 = 172
// mm, about 487.6 pt.
std::pair<double, double> text_area_pt(PageSize page) {
  PageGeometry g = page_geometry(page);
  constexpr double pt = 72.0 / 25.4;
  return {(g.width - 2 * g.x) * pt, (g.height - g.top - g.bottom) * pt};
}

// Keeps the part before the first "-" or "_" in lower case: "pt_BR" gives "pt" and "ID" gives
// "id". An empty code, one not of two or three characters, or one with other than ASCII letters
// falls back to "en".
std::string engine_lang(std::string_view lang) {
  std::size_t cut = lang.find_first_of("-_");
  std::string_view first = lang.substr(0, cut);
  if (first.size() < 2 || first.size() > 3) return "en";
  std::string out;
  for (char c : first) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "en";
    out.push_back(static_cast<char>(c | 0x20));
  }
  return out;
}

void place_images(Value& v, const export_::ExportBook& book, std::pair<double, double> area) {
  if (v.is_array()) {
    // Pictures the table does not know are taken out here, in the array that holds them, because
    // an element cannot remove itself once the walk has reached it.
    std::erase_if(v.as_array(), [&](const Value& e) { return tag_is(e, "image") && !picture_of(e, book); });
    for (Value& e : v.as_array()) place_images(e, book, area);
    return;
  }
  if (!v.is_object()) return;
  if (tag_is(v, "image")) {
    if (const export_::ExportImage* img = picture_of(v, book)) {
      set_member(v, "file", Value(asset_path(img->file)));
      set_member(v, "width_pt", Value(round2(export_::picture_box(img->width, img->height, area.first, area.second).first)));
    }
    return;
  }
  for (json::Member& m : v.as_object()) place_images(m.value, book, area);
}

// Has to see the content in reading order, since seen decides which reference to a note is the
// first. Chapters and notes of one book therefore share one set.
void prepare_inlines(Value& v, bool hyphenate, std::set<std::uint64_t>& seen) {
  if (v.is_array()) {
    for (Value& e : v.as_array()) prepare_inlines(e, hyphenate, seen);
    return;
  }
  if (!v.is_object()) return;
  if (tag_is(v, "text")) {
    if (Value* text = member(v, "v"); hyphenate && text && text->is_string())
      *text = Value(hyphen_id::hyphenate_text(text->as_string()));
    return;
  }
  if (tag_is(v, "link")) {
    // A link that would run code when followed is set as its content alone.
    if (Value* url = member(v, "url"); url && url->is_string() && export_::is_script_url(url->as_string()))
      *url = Value("");
    // Passing false keeps link text free of hyphenation, while notes inside the link are still
    // counted.
    if (Value* c = member(v, "c")) prepare_inlines(*c, false, seen);
    return;
  }
  if (tag_is(v, "note")) {
    const Value* n = member(v, "n");
    // insert() reports whether the number was new, so references to 1, 2, 1 are marked true, true,
    // false. A reference without an integer number counts as 0.
    std::uint64_t number = n && n->is_number() && n->as_number().is_integer() ? n->as_number().as_uint() : 0;
    set_member(v, "first", Value(seen.insert(number).second));
    return;
  }
  if (tag_is(v, "comment")) remove_member(v, "text");
  for (json::Member& m : v.as_object()) prepare_inlines(m.value, hyphenate, seen);
}

// Builds the whole book as one value without the chapter cache; data_files() can split it
// afterwards. The divisions come before the notes so that the note references are counted in that
// order.
Value book_json(const export_::ExportBook& book, const CompilePreset& preset, std::string_view family,
                const FontSet& fonts) {
  const bool hyphenate = engine_lang(book.lang) == "id";
  const auto area = text_area_pt(preset.page);
  Value data = export_::to_json_value(book);
  std::set<std::uint64_t> seen;
  if (Value* divisions = member(data, "divisions")) {
    limit_divisions(*divisions);
    place_images(*divisions, book, area);
    prepare_inlines(*divisions, hyphenate, seen);
  }
  add_notes_and_cfg(data, book, preset, family, fonts, seen);
  return data;
}

std::vector<std::pair<std::string, std::string>> book_data_files(const export_::ExportBook& book,
                                                                 const CompilePreset& preset, std::string_view family,
                                                                 const FontSet& fonts) {
  const bool hyphenate = engine_lang(book.lang) == "id";
  const auto area = text_area_pt(preset.page);
  // What a chapter's file depends on besides the chapter: hyphenation, the
  // text area and the pictures' names and sizes.
  std::string context;
  {
    auto num = [&](std::uint64_t v) { context.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto str = [&](std::string_view t) {
      num(t.size());
      context.append(t);
    };
    num(hyphenate);
    str(fmt::format("{}x{}", area.first, area.second));
    // The whole picture table goes in, so adding or resizing one picture makes every chapter anew.
    // The pictures' bytes are left out, as a chapter's JSON holds only name and width.
    num(book.image_table.size());
    for (const auto& [asset, img] : book.image_table) {
      str(asset);
      str(img.file);
      num(img.width);
      num(img.height);
    }
  }

  // The book without its scenes gives the top file and the notes' file;
  // its chapters' own files are made here, each once.
  export_::ExportBook shell;
  // The notes are not copied, because add_notes_and_cfg() takes them from the book itself.
  shell.id = book.id;
  shell.title = book.title;
  shell.author = book.author;
  shell.lang = book.lang;
  shell.title_page = book.title_page;
  shell.chapter_level = book.chapter_level;
  shell.docs = book.docs;
  shell.excluded = book.excluded;
  shell.images = book.images;
  shell.images_skipped = book.images_skipped;
  shell.dropped = book.dropped;
  shell.divisions.reserve(book.divisions.size());
  for (const export_::Division& d : book.divisions) {
    export_::Division& sd = shell.divisions.emplace_back();
    sd.is_part = d.is_part;
    sd.title = d.title;
    for (const export_::Chapter& ch : d.chapters) sd.chapters.push_back({ch.title, {}});
  }

  std::set<std::uint64_t> seen;
  std::vector<std::shared_ptr<const std::string>> texts;
  {
    ChapterFiles& cache = chapter_files();
    // Held until all chapters are done, so compiles running at once take turns here. The old
    // entries are replaced only at the end and stay as they were if something throws before.
    std::lock_guard lock(cache.mu);
    std::map<hash::Digest, ChapterFiles::Made> kept;
    std::string bytes;
    auto chapter_text = [&](const export_::Chapter& ch, bool division) {
      bytes = context;
      ChapterKey(bytes).chapter(ch, division);
      const hash::Digest key = hash::blake3(bytes);
      // This compile's entries are tried first, then the last one's. A digest has one entry, the
      // latest met, so of two equal chapters with different notes before them the later one is
      // kept.
      for (const auto* from : {&kept, &cache.made}) {
        auto it = from->find(key);
        if (it != from->end() && it->second.seen_before == seen) {
          seen = it->second.seen_after;
          texts.push_back(it->second.text);
          kept.insert_or_assign(key, it->second);
          return;
        }
      }
      ChapterFiles::Made made;
      made.seen_before = seen;
      Value v = export_::to_json_value(ch, division);
      limit_chapter(v);
      place_images(v, book, area);
      prepare_inlines(v, hyphenate, seen);
      made.seen_after = seen;
      made.text = std::make_shared<const std::string>(json::write(v));
      texts.push_back(made.text);
      kept.insert_or_assign(key, std::move(made));
    };
    // The texts have to come in the order in which data_files() numbers its files: each chapter of
    // a part, and one for any other division.
    for (const export_::Division& d : book.divisions) {
      if (d.is_part) {
        for (const export_::Chapter& ch : d.chapters) chapter_text(ch, false);
      } else if (!d.chapters.empty()) {
        chapter_text(d.chapters.front(), true);
      }
    }
    cache.made = std::move(kept);
  }

  Value data = export_::to_json_value(shell);
  add_notes_and_cfg(data, book, preset, family, fonts, seen);
  auto files = data_files(std::move(data));
  // The top file, one file a chapter, the notes' file.
  if (files.size() != texts.size() + 2) return data_files(book_json(book, preset, family, fonts));
  for (std::size_t i = 0; i < texts.size(); ++i) files[i + 1].second = *texts[i];
  return files;
}

// Used both for the "file" of a picture in the JSON and for its bundle entry, so that the two
// paths agree.
std::string asset_path(std::string_view file) { return fmt::format("/assets/{}", file); }

std::vector<std::pair<std::string, std::string_view>> bundle_assets(
    const std::map<std::string, export_::ExportImage>& table) {
  std::vector<std::pair<std::string, std::string_view>> out;
  out.reserve(table.size());
  // The bytes are views into the table, which has to outlive the result.
  for (const auto& [asset, img] : table) out.emplace_back(asset_path(img.file), img.bytes);
  return out;
}

// Compares everything before and after the second half of /ID, so a different first half still
// counts as a difference. When either file has no such /ID, all bytes are compared.
bool same_but_instance_id(std::string_view a, std::string_view b) {
  // The trailer's "/ID [<first><second>]", the last one in the file.
  auto without_second = [](std::string_view pdf) -> std::optional<std::pair<std::string_view, std::string_view>> {
    std::size_t id = pdf.rfind("/ID [<");
    if (id == std::string_view::npos) return std::nullopt;
    std::size_t second = pdf.find("><", id);
    if (second == std::string_view::npos) return std::nullopt;
    std::size_t end = pdf.find(">]", second + 2);
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{pdf.substr(0, second + 2), pdf.substr(end)};
  };
  auto x = without_second(a);
  auto y = without_second(b);
  if (!x || !y) return a == b;
  return *x == *y;
}

std::string join_diagnostics(const std::vector<std::string>& messages) { return fmt::format("{}", fmt::join(messages, "; ")); }

std::vector<std::pair<std::string, std::string>> data_files(Value data) {
  std::vector<std::pair<std::string, std::string>> files;
  // Put first to hold its place and filled at the end, when the chapters have been swapped for
  // paths and the notes taken out. Chapter files are numbered on across divisions from /ch/0.json.
  files.emplace_back("/book.json", std::string());
  std::size_t n = 0;
  auto chapter_file = [&](Value& chapter) {
    std::string path = fmt::format("/ch/{}.json", n++);
    files.emplace_back(path, json::write(chapter));
    return path;
  };
  if (Value* divisions = member(data, "divisions"); divisions && divisions->is_array())
    for (Value& d : divisions->as_array()) {
      if (Value* chapters = member(d, "chapters"); tag_is(d, "part") && chapters && chapters->is_array()) {
        for (Value& ch : chapters->as_array()) ch = Value(chapter_file(ch));
      } else {
        // The tag is kept beside the path, so the top file still tells what kind of division this
        // is; d is overwritten only after its text has been written out.
        Value stub = Value::object();
        stub.add("t", member(d, "t") ? *member(d, "t") : Value("chapter"));
        stub.add("file", Value(chapter_file(d)));
        d = std::move(stub);
      }
    }
  Value notes = Value::object();
  if (Value* found = member(data, "notes")) {
    notes = std::move(*found);
    remove_member(data, "notes");
  }
  files.emplace_back("/notes.json", json::write(notes));
  files.front().second = json::write(data);
  return files;
}

namespace {

Result<EngineAnswer> typeset_files(const std::vector<std::pair<std::string, std::string>>& book_data,
                                   const export_::ExportBook& book, const FontSet& fonts, const EngineLocation& engine,
                                   const EngineCancel& cancel, EngineUse use) {
  const auto assets = bundle_assets(book.image_table);
  std::vector<BundleEntry> bundle;
  bundle.push_back({BundleEntry::Kind::main, "/book.typ", kBookTemplate});
  for (const auto& [path, text] : book_data) bundle.push_back({BundleEntry::Kind::file, path, text});
  for (const auto& [path, bytes] : assets) bundle.push_back({BundleEntry::Kind::file, path, bytes});
  for (const FontFile& f : fonts.files) bundle.push_back({BundleEntry::Kind::font, "/fonts/" + std::string(f.name), f.bytes});
  EngineAnswer answer = TRY(use == EngineUse::fresh ? run_engine(engine, bundle, cancel)
                                                    : EngineSession::shared().run(engine, bundle, cancel));
  // Only a failure in layout becomes an error here. Any other answer that is not ok goes back as
  // it is, so callers have to test ok themselves, as write_pdf() does.
  if (!answer.ok && answer.stage == "layout")
    return fail(CoreError::Invalid(fmt::format("PDF layout failed: {}", join_diagnostics(answer.errors))));
  return answer;
}

}  // namespace

Result<EngineAnswer> typeset(const Value& data, const export_::ExportBook& book, const FontSet& fonts,
                             const EngineLocation& engine, const EngineCancel& cancel, EngineUse use) {
  return typeset_files(data_files(data), book, fonts, engine, cancel, use);
}

Result<Rendered> render(const export_::ExportBook& book, const CompilePreset& preset, const FontSet& fonts,
                        const EngineLocation& engine, const EngineCancel& cancel, EngineUse use) {
  Rendered out;
  // A blank font names no family the set has: it is set in the fallback
  // face and reported like any other font that is not installed.
  std::string family = trim(preset.font);
  if (family.empty() || !fonts.has_family(family)) {
    out.missing.push_back(family);
    family = kFallbackFont;
  }
  out.answer = TRY(typeset_files(book_data_files(book, preset, family, fonts), book, fonts, engine, cancel, use));
  return out;
}

Result<PdfOutput> write_pdf(const export_::ExportBook& book, const CompilePreset& preset, const FontSet& fonts,
                            const EngineCancel& cancel, EngineUse use) {
  EngineLocation engine = TRY(locate_engine());
  Rendered r = TRY(render(book, preset, fonts, engine, cancel, use));
  if (!r.answer.ok)
    return fail(CoreError::Invalid(fmt::format("PDF not written: {}", join_diagnostics(r.answer.errors))));
  PdfOutput out;
  std::string why;
  // The identifier depends on the book's id alone, so each compile of the same book passes the
  // same one.
  if (!set_identity(r.answer.pdf, fmt::format("zazuv-{}", book.id), out.bytes, why))
    return fail(CoreError::Invalid(fmt::format("PDF not written: {}", why)));
  out.pages = r.answer.pages;
  out.missing_fonts = std::move(r.missing);
  out.engine_peak_rss_kb = r.answer.peak_rss_kb;
  return out;
}

}  // namespace zazuv::pdf
