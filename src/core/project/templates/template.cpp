/*
 * Turns Markdown text with YAML front matter into Template records, and writes the built-in codex
 * sheets as text of that same form. builtin_info sends its own generated text through
 * parse_template, so built-in sheets and project files are read by one set of rules.
 * parse_template takes the title and target from the parsed front matter, but reads key order from
 * the raw YAML and the headings from the body. The functions share no mutable state, so a record
 * depends on the arguments alone. fill_placeholders stands apart and works on plain text.
 */
#include "core/project/templates/template.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <expected>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/yaml/reader.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/records/index_records.hpp"
#include "core/stats/stats_series.hpp"

namespace zazuv::templates {

namespace {

struct Sheet {
  std::string_view title;
  // Kinds with fewer than five headings leave the last entries empty, and builtin_template skips
  // those.
  std::array<std::string_view, 5> headings;
};

struct BuiltinText {
  std::array<std::string_view, 4> fields;  // empty entries end the list
  Sheet english;
  Sheet indonesian;
};

// The field keys stay English in both languages.
const BuiltinText& builtin_text(CodexKind kind) {
  // Static, because callers keep a reference and the views point at string literals.
  static const BuiltinText character{
      {"age", "occupation", "origin", "role"},
      {"Character sheet", {"Appearance", "Personality", "Background", "Relationships", "Notes"}},
      {"Lembar tokoh", {"Penampilan", "Kepribadian", "Latar belakang", "Hubungan", "Catatan"}}};
  static const BuiltinText place{
      {"era", "region", "setting", ""},
      {"Location sheet", {"Description", "Sights and sounds", "History", "Who is here", "Notes"}},
      {"Lembar tempat", {"Deskripsi", "Suasana", "Sejarah", "Siapa di sini", "Catatan"}}};
  static const BuiltinText item{{"origin", "owner", "", ""},
                                {"Item sheet", {"Description", "Where it came from", "What it means", "Notes", ""}},
                                {"Lembar benda", {"Deskripsi", "Asal-usul", "Maknanya", "Catatan", ""}}};
  static const BuiltinText lore{{"category", "applies_to", "", ""},
                                {"Lore sheet", {"The fact", "Where it shows", "Exceptions", "Notes", ""}},
                                {"Lembar pakem", {"Faktanya", "Di mana terlihat", "Pengecualian", "Catatan", ""}}};
  switch (kind) {
    case CodexKind::character: return character;
    case CodexKind::place: return place;
    case CodexKind::item: return item;
    case CodexKind::lore: return lore;
    case CodexKind::custom: break;  // custom kinds have no built-in sheet
  }
  // Custom ends up here and gets the character texts, so the function returns a valid reference
  // for that kind too.
  return character;
}

// Drops one '\r', so CRLF and LF files give the same lines.
std::string_view strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_leading_white(std::string_view line) {
  const std::size_t at = line.find_first_not_of(" \t");
  return at == std::string_view::npos ? std::string_view{} : line.substr(at);
}

template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  // A final '\n' yields no extra empty line: "a\n" has size 2, the callback gets "a", and at
  // becomes 2, which ends the loop. An empty line in the middle is still passed on.
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    fn(strip_cr(text.substr(at, end - at)));
    at = end + 1;
  }
}

// Takes a line already freed of leading blanks. One to six '#' must be followed by a blank or the
// line's end, so "#tag" is no heading; "## Notes ##" gives "Notes", and a line of hashes alone
// gives none.
std::optional<std::string> heading_text(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6) return std::nullopt;
  if (hashes < line.size() && line[hashes] != ' ' && line[hashes] != '\t') return std::nullopt;
  std::string text = unicode::trim_white_space(line.substr(hashes));
  while (!text.empty() && text.back() == '#') text.pop_back();
  text = unicode::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// The top-level keys as written, for keeping a template's key order.
std::vector<std::string> top_level_keys(std::string_view yaml_text) {
  std::vector<std::string> keys;
  // The line views passed to the callback point into this copy, so it has to outlive the loop;
  // line_key returns strings of their own.
  const std::string text = stats::lossy_text(std::string(yaml_text));
  for_each_line(text, [&](std::string_view line) {
    // Indented lines, comments and list items belong to the key above them and name no top-level
    // key.
    if (line.empty() || line.front() == ' ' || line.front() == '\t' || line.front() == '#' || line.front() == '-')
      return;
    if (unicode::trim_white_space(line).empty()) return;
    if (line.find(':') == std::string_view::npos) return;
    keys.push_back(line_key(line));
  });
  return keys;
}

// The `meta` keys in file order; the record's map is sorted, so they are
// read from the YAML itself.
std::vector<std::string> meta_fields(std::string_view yaml_text) {
  std::vector<std::string> fields;
  auto doc = yaml::parse(yaml_text);
  // Unreadable YAML gives an empty list here rather than an error.
  if (!doc) return fields;
  const yaml::Value* meta = doc->find("meta");
  if (meta == nullptr || !meta->is_mapping()) return fields;
  for (const yaml::Entry& e : meta->entries) fields.push_back(e.key.text);
  return fields;
}

}  // namespace

// template_for compares a file's `template_for` value with these words, so changing one turns
// existing templates of that kind into scene templates. They must also agree with
// codex::kind_word, which builtin_template writes.
std::string_view target_word(TemplateFor target) {
  switch (target) {
    case TemplateFor::scene: return "scene";
    case TemplateFor::character: return "character";
    case TemplateFor::place: return "place";
    case TemplateFor::item: return "item";
    case TemplateFor::lore: return "lore";
    case TemplateFor::custom: return "custom";
  }
  return "scene";
}

// The name is checked after the prefix, so "templates/a/b.md" and "templates/.md" are refused.
// resolve_template depends on this to keep a given id inside the folder.
bool is_template_path(std::string_view id) {
  constexpr std::string_view prefix = "templates/";
  if (!id.starts_with(prefix)) return false;
  const std::string_view name = id.substr(prefix.size());
  return name.ends_with(".md") && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

std::string builtin_template(std::string_view lang, CodexKind kind) {
  const BuiltinText& b = builtin_text(kind);
  const Sheet& sheet = lang == "id" ? b.indonesian : b.english;
  // The title goes in unquoted, so a sheet title has to be valid as a plain YAML value.
  std::string out = fmt::format("---\ntitle: {}\ntemplate_for: {}\nmeta:\n", sheet.title, codex::kind_word(kind));
  for (std::string_view f : b.fields) {
    // The quoted empty text makes the value an empty string; a bare key would read as null.
    if (!f.empty()) out += fmt::format("  {}: \"\"\n", f);
  }
  out += "---\n";
  bool first = true;
  for (std::string_view h : sheet.headings) {
    if (h.empty()) continue;
    // The blank line goes before each heading but the first, so the body starts with a heading and
    // has no blank line at its end.
    if (!first) out += "\n";
    out += fmt::format("## {}\n", h);
    first = false;
  }
  return out;
}

Template builtin_info(std::string_view lang, CodexKind kind) {
  const std::string_view word = codex::kind_word(kind);
  auto parsed = parse_template(fmt::format("builtin:{}", word), true, word, builtin_template(lang, kind));
  if (!parsed) {
    // The texts are fixed above; one that does not read is a program defect.
    fmt::print(stderr, "internal error: built-in templates parse: {}\n", parsed.error());
    std::abort();
  }
  return std::move(*parsed);
}

// For `"title" : Map` the part before the colon is `"title" `, which is trimmed and then loses its
// quotes, leaving title.
std::string line_key(std::string_view line) {
  std::string k = unicode::trim_white_space(line.substr(0, line.find(':')));
  while (!k.empty() && (k.front() == '"' || k.front() == '\'')) k.erase(0, 1);
  while (!k.empty() && (k.back() == '"' || k.back() == '\'')) k.pop_back();
  return k;
}

std::optional<std::string> template_kind(const FrontMatter& front) {
  auto slug = records::extra_text(front, "template_kind");
  if (!slug || !codex::is_valid_kind_slug(*slug)) return std::nullopt;
  return slug;
}

// The comparison is exact, capitals included.
TemplateFor template_for(const FrontMatter& front) {
  const auto value = records::extra_text(front, "template_for");
  if (!value) return TemplateFor::scene;
  for (TemplateFor t : {TemplateFor::character, TemplateFor::place, TemplateFor::item, TemplateFor::lore}) {
    if (*value == target_word(t)) return t;
  }
  // Without a valid slug a custom template counts as scene. This keeps the rule that custom_kind
  // is set exactly when the target is custom, since parse_template asks template_kind again.
  if (*value == "custom" && template_kind(front)) return TemplateFor::custom;
  return TemplateFor::scene;
}

std::vector<std::string> headings(std::string_view body) {
  std::vector<std::string> out;
  // Holds the marker that opened the current code block, or none outside one.
  std::optional<std::string> fence;
  for_each_line(body, [&](std::string_view raw) {
    const std::string_view line = trim_leading_white(raw);
    const std::string_view opener = line.substr(0, 3);
    if (opener == "```" || opener == "~~~") {
      if (!fence) {
        fence = std::string(opener);
        return;
      }
      // The other marker does not close the block: "~~~" inside a "```" block is content and is
      // skipped below like the rest of it.
      if (*fence == opener) {
        fence.reset();
        return;
      }
    }
    if (fence) return;
    if (auto h = heading_text(line)) out.push_back(std::move(*h));
  });
  return out;
}

std::expected<Template, std::string> parse_template(std::string_view id, bool builtin,
                                                    std::string_view fallback_title, std::string_view bytes) {
  auto parsed = frontmatter::parse(bytes);
  if (!parsed) return std::unexpected(parsed.error().text());
  if (!unicode::is_valid_utf8(parsed->split.body)) return std::unexpected(std::string("body is not valid UTF-8"));
  Template t;
  t.id = std::string(id);
  t.builtin = builtin;
  const auto& title = parsed->meta.title;
  // An empty title counts as missing, so the record gets the fallback title.
  t.title = title && !title->empty() ? *title : std::string(fallback_title);
  t.target = template_for(parsed->meta);
  if (t.target == TemplateFor::custom) t.custom_kind = template_kind(parsed->meta);
  t.fields = meta_fields(parsed->split.yaml);
  t.headings = headings(parsed->split.body);
  t.top_keys = top_level_keys(parsed->split.yaml);
  t.body = std::string(parsed->split.body);
  // Moved last, because title, target and custom_kind are read from meta above.
  t.front = std::move(parsed->meta);
  return t;
}

// Equal lower-cased titles fall back to the exact text, so "Map" comes before "map", and then to
// the id. The order of files with the same title therefore doesn't depend on how the folder was
// listed.
void sort_templates(std::vector<Template>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Template& a, const Template& b) {
    if (a.target != b.target) return a.target < b.target;
    const std::string la = unicode::to_lower(a.title);
    const std::string lb = unicode::to_lower(b.title);
    if (la != lb) return la < lb;
    if (a.title != b.title) return a.title < b.title;
    return a.id < b.id;
  });
}

// Leaves out the body, the front matter and top_keys.
TemplateInfo info_of(const Template& t) {
  return TemplateInfo{t.id, t.title, std::string(target_word(t.target)), t.custom_kind, t.builtin, t.fields,
                      t.headings};
}

// Continues after each marker in the source text, never in the output. With the title "{{date}}",
// the text "{{title}}, {{date}}" becomes "{{date}}, " followed by the real date.
std::string fill_placeholders(std::string_view text, std::string_view title, std::string_view date) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("{{title}}")) {
      out.append(title);
      // 9 is the length of "{{title}}", as 8 below is that of "{{date}}"; changing a marker means
      // changing its number.
      at = open + 9;
    } else if (rest.starts_with("{{date}}")) {
      out.append(date);
      at = open + 8;
    } else {
      out.append("{{");
      at = open + 2;
    }
  }
  // Copies what follows the last marker, or the whole text when there was none.
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace zazuv::templates
