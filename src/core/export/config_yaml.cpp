/*
 * Converts the export settings between CompileConfig records and project file text. Reading starts
 * from the default presets and lays the usable stored values over them key by key. Saving through
 * compile_config_text parses the text, lets write_compile_config replace the lines that changed,
 * and parses the result again to confirm it. When the edit is refused or reads back differently,
 * with_compile_config merges the settings into the parsed record and the whole file is written
 * from that. Both ways of saving build presets with preset_value, which carries unknown stored
 * keys along.
 */
#include "core/export/config_yaml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/yaml/writer.hpp"
#include "core/project/frontmatter/key_edit.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_file/yaml_text.hpp"

namespace zazuv::export_ {

namespace {

// read_preset skips keys outside this list without a warning, and preset_value copies them over
// from the stored mapping. A key added to apply_key has to be listed here too, or read_preset
// would never hand it on.
constexpr std::array<std::string_view, 9> kPresetKeys = {"scope", "front_matter", "paragraphs", "page", "font",
                                                          "running_heads", "page_numbers", "comments",
                                                          "suggestions"};

bool is_preset_key(std::string_view key) {
  return std::find(kPresetKeys.begin(), kPresetKeys.end(), key) != kPresetKeys.end();
}

std::string as_yaml(const yaml::Generic& g) {
  yaml::Value v = yaml::to_value(g);
  return v.is_scalar() ? yaml::write_scalar(v) : yaml::write_flow(v);
}

template <class E, std::size_t N>
std::optional<E> enum_word(const yaml::Generic& g, const std::array<std::string_view, N>& names) {
  const std::string* s = g.as_text();
  if (s == nullptr) return std::nullopt;
  // The position in `names` becomes the enumerator's value, so each name array must follow its
  // enum's order from zero. preset_value relies on the same order when it turns values back into
  // words.
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == *s) return static_cast<E>(i);
  return std::nullopt;
}

std::string trimmed(std::string_view s) {
  // For "  a b " the bounds are 2 and 4, so three characters are kept. Text of blanks only gives
  // an empty string, which the callers refuse.
  std::size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

std::optional<CompileScope> read_scope(const yaml::Generic& g) {
  const yaml::Generic::Map* m = g.as_map();
  if (m == nullptr) return std::nullopt;
  const yaml::Generic* kind = g.find("kind");
  if (kind == nullptr || kind->as_text() == nullptr) return std::nullopt;
  const std::string& k = *kind->as_text();
  // The kind is settled before the id is looked at, so a manuscript scope needs no id and a stray
  // one is ignored.
  if (k == "manuscript") return CompileScope{CompileScope::Manuscript{}};
  if (k != "folder" && k != "collection") return std::nullopt;
  const yaml::Generic* id = g.find("id");
  if (id == nullptr) return std::nullopt;
  std::optional<std::string> text = codex::scalar_to_text(*id);
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  if (t.empty()) return std::nullopt;
  if (k == "folder") return CompileScope{CompileScope::Folder{t}};
  return CompileScope{CompileScope::Collection{t}};
}

// Applies one stored key; false when the value is not usable.
bool apply_key(CompilePreset& p, std::string_view key, const yaml::Generic& v) {
  // Each branch checks the value before it assigns, so a false return leaves the field as it was,
  // which in read_preset is the default its warning speaks of.
  if (key == "scope") {
    auto s = read_scope(v);
    if (!s) return false;
    p.scope = *s;
  } else if (key == "front_matter" || key == "running_heads" || key == "page_numbers") {
    const bool* b = v.as_bool();
    if (b == nullptr) return false;
    (key == "front_matter" ? p.front_matter : key == "running_heads" ? p.running_heads : p.page_numbers) = *b;
  } else if (key == "paragraphs") {
    auto e = enum_word<CompileParagraphs>(v, kParagraphNames);
    if (!e) return false;
    p.paragraphs = *e;
  } else if (key == "page") {
    auto e = enum_word<PageSize>(v, kPageSizeNames);
    if (!e) return false;
    p.page = *e;
  } else if (key == "comments") {
    auto e = enum_word<CompileComments>(v, kCommentNames);
    if (!e) return false;
    p.comments = *e;
  } else if (key == "suggestions") {
    auto e = enum_word<CompileSuggestions>(v, kSuggestionNames);
    if (!e) return false;
    p.suggestions = *e;
  } else if (key == "font") {
    const std::string* s = v.as_text();
    if (s == nullptr) return false;
    std::string t = trimmed(*s);
    if (t.empty()) return false;
    p.font = t;
  }
  // Unknown keys end here as well and count as applied with `p` unchanged, so quiet_preset can do
  // without a key check.
  return true;
}

// The counterpart of read_scope: the kind words written here must be the ones compared there.
yaml::Value scope_value(const CompileScope& scope) {
  yaml::Value m = yaml::Value::mapping();
  if (std::holds_alternative<CompileScope::Manuscript>(scope.value)) {
    m.add("kind", yaml::Value::of_text("manuscript"));
  } else if (auto* f = std::get_if<CompileScope::Folder>(&scope.value)) {
    m.add("kind", yaml::Value::of_text("folder"));
    m.add("id", yaml::Value::of_text(f->id));
  } else if (auto* c = std::get_if<CompileScope::Collection>(&scope.value)) {
    m.add("kind", yaml::Value::of_text("collection"));
    m.add("id", yaml::Value::of_text(c->id));
  }
  return m;
}

std::optional<std::string> stored_author(const ProjectConfig& config) {
  auto it = config.extra.find("author");
  if (it == config.extra.end()) return std::nullopt;
  std::optional<std::string> text = codex::scalar_to_text(it->second);
  if (!text) return std::nullopt;
  return collapse_author(*text);
}

const yaml::Generic* compile_entry(const ProjectConfig& config) {
  auto it = config.extra.find("compile");
  return it == config.extra.end() ? nullptr : &it->second;
}

// The stored preset of a format as the reader sees it, without warnings.
CompilePreset quiet_preset(CompileFormat f, const yaml::Generic& stored) {
  // Has to judge values just as read_preset does, because write_compile_config compares this
  // result with the wanted preset to decide whether a line must change.
  CompilePreset p = default_preset(f);
  if (const yaml::Generic::Map* m = stored.as_map())
    for (const auto& [k, v] : *m) {
      CompilePreset before = p;
      if (!apply_key(p, k, v)) p = before;
    }
  return p;
}

}  // namespace

CompilePreset read_preset(CompileFormat format, const yaml::Generic& stored) {
  CompilePreset p = default_preset(format);
  const yaml::Generic::Map* m = stored.as_map();
  // A null preset lands here and costs a warning, unlike a null `compile:`, which
  // read_compile_config treats as absent.
  if (m == nullptr) {
    util::warn(fmt::format("zazuv.yaml: compile {} is not a mapping, using the default", format_name(format)));
    return p;
  }
  for (const auto& [k, v] : *m) {
    if (!is_preset_key(k)) continue;
    if (!apply_key(p, k, v))
      util::warn(fmt::format("zazuv.yaml: compile {} {} `{}` is not valid, using the default", format_name(format),
                             k, as_yaml(v)));
  }
  return p;
}

CompileConfig read_compile_config(const ProjectConfig& config) {
  CompileConfig out;
  out.author = stored_author(config);
  const yaml::Generic* compile = compile_entry(config);
  if (compile == nullptr || compile->is_null()) {
    out.presets = default_presets();
    return out;
  }
  if (compile->as_map() == nullptr) {
    util::warn("zazuv.yaml: `compile:` is not a mapping, using the defaults");
    out.presets = default_presets();
    return out;
  }
  // An empty `last:` stays silent and means no choice. A value that is not text leaves `f` empty
  // and is reported like an unknown word.
  if (const yaml::Generic* last = compile->find("last"); last != nullptr && !last->is_null()) {
    std::optional<CompileFormat> f;
    if (last->as_text() != nullptr) f = format_from_name(*last->as_text());
    if (f)
      out.last = f;
    else
      util::warn(fmt::format("zazuv.yaml: compile last `{}` is unknown", as_yaml(*last)));
  }
  // Walking kCompileFormats gives one preset per format in a fixed order, whatever order the file
  // uses. The comparison at the end of compile_config_text depends on that order.
  for (CompileFormat f : kCompileFormats) {
    const yaml::Generic* stored = compile->find(format_name(f));
    out.presets.push_back(stored != nullptr ? read_preset(f, *stored) : default_preset(f));
  }
  return out;
}

Result<CompileConfig> validate_compile_config(CompileConfig config) {
  std::vector<CompilePreset> ordered;
  for (CompileFormat f : kCompileFormats) {
    auto n = std::count_if(config.presets.begin(), config.presets.end(),
                           [&](const CompilePreset& p) { return p.format == f; });
    // Zero means the preset is missing, two or more that it is repeated; past this check the
    // find_if below has its match.
    if (n != 1) return fail(CoreError::Invalid(fmt::format("exactly one {} preset is needed", format_name(f))));
    ordered.push_back(*std::find_if(config.presets.begin(), config.presets.end(),
                                    [&](const CompilePreset& p) { return p.format == f; }));
  }
  for (const CompilePreset& p : ordered) {
    const std::string* id = nullptr;
    if (auto* fo = std::get_if<CompileScope::Folder>(&p.scope.value)) id = &fo->id;
    if (auto* co = std::get_if<CompileScope::Collection>(&p.scope.value)) id = &co->id;
    // read_scope and apply_key turn down a blank id or font when reading, so such a value is
    // stopped before it can be stored.
    if (id != nullptr && trimmed(*id).empty()) return fail(CoreError::Invalid("the scope has no id"));
    if (trimmed(p.font).empty()) return fail(CoreError::Invalid("the font is blank"));
  }
  config.presets = std::move(ordered);
  config.author = config.author ? collapse_author(*config.author) : std::nullopt;
  return config;
}

yaml::Value preset_value(const CompilePreset& p, const yaml::Generic* stored) {
  yaml::Value m = yaml::Value::mapping();
  m.add("scope", scope_value(p.scope));
  m.add("front_matter", yaml::Value::of_bool(p.front_matter));
  m.add("paragraphs", yaml::Value::of_text(std::string(kParagraphNames[static_cast<std::size_t>(p.paragraphs)])));
  m.add("page", yaml::Value::of_text(std::string(kPageSizeNames[static_cast<std::size_t>(p.page)])));
  m.add("font", yaml::Value::of_text(p.font));
  m.add("running_heads", yaml::Value::of_bool(p.running_heads));
  m.add("page_numbers", yaml::Value::of_bool(p.page_numbers));
  // Comments and suggestions are written only when they differ from the usual choice; for an
  // absent key the reader takes the value of default_preset.
  if (p.comments == CompileComments::keep) m.add("comments", yaml::Value::of_text("keep"));
  if (p.suggestions != CompileSuggestions::accept)
    m.add("suggestions", yaml::Value::of_text(std::string(kSuggestionNames[static_cast<std::size_t>(p.suggestions)])));
  // Preset keys are skipped because the record's own values were added above; copying them would
  // bring the old values back.
  if (stored != nullptr)
    if (const yaml::Generic::Map* sm = stored->as_map())
      for (const auto& [k, v] : *sm)
        if (!is_preset_key(k)) m.add(k, yaml::to_value(v));
  return m;
}

// A flow mapping keeps the whole preset on one line, so write_compile_config can replace or append
// it as a single line.
std::string preset_line(std::string_view indent, const CompilePreset& preset, const yaml::Generic* stored) {
  return fmt::format("{}{}: {}", indent, format_name(preset.format),
                     format::space_flow_braces(yaml::write_flow(preset_value(preset, stored))));
}

ProjectConfig with_compile_config(ProjectConfig parsed, const CompileConfig& config) {
  if (config.author)
    parsed.extra["author"] = yaml::Generic::of_text(*config.author);
  else
    parsed.extra.erase("author");
  yaml::Generic compile = yaml::Generic::of_map();
  // A `compile` entry that is not a mapping gives way to a fresh one. Otherwise its keys that are
  // neither `last` nor a format name stay as they are.
  if (auto it = parsed.extra.find("compile"); it != parsed.extra.end() && it->second.as_map() != nullptr)
    compile = it->second;
  yaml::Generic::Map& map = *compile.as_map();
  if (config.last)
    map["last"] = yaml::Generic::of_text(std::string(format_name(*config.last)));
  else
    map.erase("last");
  for (const CompilePreset& p : config.presets) {
    std::string key(format_name(p.format));
    const yaml::Generic* stored = nullptr;
    yaml::Generic old;
    // The old value is copied, so preset_value can draw the unknown keys from it independently of
    // the map slot being overwritten.
    if (auto it = map.find(key); it != map.end()) {
      old = it->second;
      stored = &old;
    }
    map[key] = yaml::to_generic(preset_value(p, stored));
  }
  parsed.extra["compile"] = std::move(compile);
  return parsed;
}

std::string compile_config_yaml(const ProjectConfig& parsed, const CompileConfig& config) {
  return format::write_project_config(with_compile_config(parsed, config));
}

namespace {

// One entry of the compile block: its key and lines [start, end).
struct BlockEntry {
  std::string key;
  std::size_t start = 0;
  std::size_t end = 0;
};

struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;  // lines [start, end) give way to `lines`
  Lines lines;
};

bool is_compile_line(std::string_view line) {
  if (!line.starts_with("compile:")) return false;
  // The colon must be followed by a blank, a line break or the end, so `compile:x` does not match.
  // An indented `compile:` fails earlier, since the match starts at column zero.
  std::string_view rest = line.substr(8);
  return rest.empty() || rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n';
}

std::string indent_of(std::string_view line) {
  std::size_t n = line.find_first_not_of(" \t");
  return std::string(line.substr(0, n == std::string_view::npos ? line.size() : n));
}

}  // namespace

std::optional<std::string> write_compile_config(std::string_view text, const ProjectConfig& parsed,
                                                const CompileConfig& config) {
  // A single CRLF anywhere in the text makes CRLF the break for the lines added here.
  const std::string nl = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  Lines lines = yaml::split_lines(text);
  // Only the author and `last` are collected; presets are compared one by one further down. An
  // unknown `last` word reads as none, so it stays untouched when no format is wanted.
  const CompileConfig old = [&] {
    CompileConfig c;
    c.author = stored_author(parsed);
    if (const yaml::Generic* compile = compile_entry(parsed); compile != nullptr && compile->as_map() != nullptr) {
      if (const yaml::Generic* last = compile->find("last"); last != nullptr && last->as_text() != nullptr)
        c.last = format_from_name(*last->as_text());
    }
    return c;
  }();

  // The author comes first because its edit can shift lines; the positions of the compile block
  // are taken only afterwards.
  if (config.author != old.author) {
    static constexpr std::array<std::string_view, 5> keys = {"format", "id", "title", "lang", "author"};
    std::optional<std::string> line;
    if (config.author) line = "author: " + yaml::write_scalar(yaml::Value::of_text(*config.author));
    auto edited = frontmatter::set_key_in_place(std::move(lines), nl, "author", line, keys);
    if (!edited) return std::nullopt;
    lines = std::move(*edited);
  }

  std::optional<std::size_t> key_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_compile_line(lines[i])) continue;
    // With two top-level `compile:` lines there is no single block to edit, so the caller has to
    // rewrite the file.
    if (key_line) return std::nullopt;
    key_line = i;
  }
  if (!key_line) {
    // Without a closing break the appended key would run into the file's last line.
    if (!lines.empty() && !lines.back().ends_with('\n')) lines.back() += nl;
    lines.push_back("compile:" + nl);
    if (config.last) lines.push_back(fmt::format("  last: {}{}", format_name(*config.last), nl));
    for (const CompilePreset& p : config.presets) lines.push_back(preset_line("  ", p, nullptr) + nl);
    return yaml::join_lines(lines);
  }
  {
    // 8 is the length of `compile:`. Only a comment may follow it: a value on the same line, as in
    // `compile: {}`, leaves no indented block to work on, so the edit is refused.
    std::string_view after = yaml::trim_line_breaks(lines[*key_line]).substr(8);
    std::string_view comment = format::strip_line_comment(after);
    std::string_view value = yaml::trim_blanks(after.substr(0, after.size() - comment.size()));
    if (!value.empty()) return std::nullopt;
  }

  // With `compile:` at index 4, entries at 5 and 7, a blank line at 6 and another top-level key at
  // 8, block_start is 5 and block_end becomes 8. Blank lines after the last indented content stay
  // outside.
  const std::size_t block_start = *key_line + 1;
  std::size_t block_end = block_start;
  // Blank lines between indented lines stay inside the block.
  for (std::size_t i = block_start; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (!l.empty() && (l[0] == ' ' || l[0] == '\t')) {
      if (yaml::trim_space(l).empty()) continue;
      block_end = i + 1;
      continue;
    }
    if (yaml::trim_space(l).empty() && i + 1 < lines.size()) continue;
    break;
  }

  auto is_content = [&](std::size_t i) { return !yaml::is_blank_or_comment(lines[i]); };
  // Two spaces serve only a block without content; otherwise the first real line sets the indent,
  // so new lines align with their siblings.
  std::string indent = "  ";
  for (std::size_t i = block_start; i < block_end; ++i)
    if (is_content(i)) {
      indent = indent_of(lines[i]);
      break;
    }

  std::vector<BlockEntry> entries;
  for (std::size_t i = block_start; i < block_end; ++i) {
    // A more deeply indented line belongs to the entry above it, so a preset spread over nested
    // lines stays one entry.
    if (!is_content(i) || indent_of(lines[i]).size() > indent.size()) continue;
    std::string_view body = yaml::trim_line_breaks(lines[i]);
    std::size_t colon = body.find(':');
    std::string key(yaml::trim_blanks(body.substr(0, colon == std::string_view::npos ? body.size() : colon)));
    // An entry is first assumed to reach the end of the block, until the next key cuts it short.
    if (!entries.empty()) entries.back().end = i;
    entries.push_back({key, i, block_end});
  }
  for (BlockEntry& e : entries)
    while (e.end > e.start + 1 && yaml::is_blank_or_comment(lines[e.end - 1])) --e.end;

  auto find_entry = [&](std::string_view key) -> const BlockEntry* {
    for (const BlockEntry& e : entries)
      if (e.key == key) return &e;
    return nullptr;
  };

  const yaml::Generic* compile = compile_entry(parsed);
  const yaml::Generic::Map* stored_map = compile != nullptr ? compile->as_map() : nullptr;

  std::vector<Replacement> reps;
  // A single-line entry keeps its comment and its line ending.
  auto replace_entry = [&](const BlockEntry& e, std::string new_line) {
    Replacement r{e.start, e.end, {}};
    if (e.end == e.start + 1) {
      std::string_view old = lines[e.start];
      std::string_view brk = yaml::line_break_of(old);
      std::string comment(format::trailing_comment(yaml::trim_line_breaks(old)));
      r.lines.push_back(new_line + comment + std::string(brk.empty() ? std::string_view(nl) : brk));
    } else {
      // An entry spread over several lines is collapsed into one flow line with the file's usual
      // break.
      r.lines.push_back(new_line + nl);
    }
    reps.push_back(std::move(r));
  };

  if (config.last != old.last) {
    if (const BlockEntry* e = find_entry("last")) {
      // When no format is wanted, the other branch pushes a replacement without lines, which
      // deletes the entry.
      if (config.last)
        replace_entry(*e, fmt::format("{}last: {}", indent, format_name(*config.last)));
      else
        reps.push_back({e->start, e->end, {}});
    } else if (config.last) {
      // Start and end are equal, so nothing is removed and the new line goes in directly below
      // `compile:`.
      reps.push_back({block_start, block_start, {fmt::format("{}last: {}{}", indent, format_name(*config.last), nl)}});
    }
  }

  Lines added;
  for (const CompilePreset& p : config.presets) {
    std::string key(format_name(p.format));
    const BlockEntry* e = find_entry(key);
    if (e == nullptr) {
      added.push_back(preset_line(indent, p, nullptr) + nl);
      continue;
    }
    const yaml::Generic* stored = nullptr;
    if (stored_map != nullptr)
      if (auto it = stored_map->find(key); it != stored_map->end()) stored = &it->second;
    CompilePreset current = stored != nullptr ? quiet_preset(p.format, *stored) : default_preset(p.format);
    // A preset that already reads as wanted keeps its line as written, with its own layout and any
    // values quiet_preset passed over.
    if (current == p) continue;
    replace_entry(*e, preset_line(indent, p, stored));
  }
  if (!added.empty()) {
    // New presets follow the last entry, or `compile:` itself when the block has none. That line
    // may be the last of the file and lack a break, so one is added before anything goes below it.
    std::size_t at = entries.empty() ? block_start : entries.back().end;
    if (at > 0 && !lines[at - 1].ends_with('\n')) lines[at - 1] += nl;
    reps.push_back({at, at, std::move(added)});
  }

  // Stability matters when two replacements share a start: an inserted `last` is pushed before the
  // replacement of the first entry and must stay ahead of it. The other way round, `pos` would
  // already lie past the shared start and the check below would refuse the edit.
  std::stable_sort(reps.begin(), reps.end(), [](const Replacement& a, const Replacement& b) { return a.start < b.start; });
  Lines out;
  std::size_t pos = 0;
  for (Replacement& r : reps) {
    if (r.start < pos) return std::nullopt;
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(pos),
               lines.begin() + static_cast<std::ptrdiff_t>(r.start));
    out.insert(out.end(), r.lines.begin(), r.lines.end());
    pos = r.end;
  }
  // Copies the untouched tail; with no replacements `pos` is still 0 and the whole text passes
  // through.
  out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(pos), lines.end());
  return yaml::join_lines(out);
}

Result<std::string> compile_config_text(std::string_view text, const CompileConfig& config) {
  // Text that does not parse ends here with its error, before any edit or rewrite is tried.
  ProjectConfig parsed = TRY(project::parse_project_file(text));
  if (std::optional<std::string> edited = write_compile_config(text, parsed, config)) {
    if (auto back = project::parse_project_file(*edited)) {
      ProjectConfig a = *back;
      ProjectConfig b = parsed;
      // With both keys removed from the two records, all that remains must be equal, so an edit
      // that disturbed another setting is not accepted.
      for (ProjectConfig* c : {&a, &b}) {
        c->extra.erase("author");
        c->extra.erase("compile");
      }
      // Presets read back in kCompileFormats order and the author collapsed, the form
      // validate_compile_config produces. A config in another form can fail this test although its
      // lines were edited well, and then takes the rewrite.
      if (a == b && read_compile_config(*back) == config) return *edited;
    }
  }
  util::warn(kCompileRewriteWarning);
  return compile_config_yaml(parsed, config);
}

}  // namespace zazuv::export_
