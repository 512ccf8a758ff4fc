/*
 * Describes the tools to the client and answers their calls from a folder view. definitions gives
 * the names and input schemas, and dispatch picks the handler for a name, passing on the arguments
 * where the tool reads them. A handler returns a JSON value, or an error text that call_tool turns
 * into an is-error result. The handlers read the view they are given and look up optional and
 * required strings through the same two helpers; read_memory also loads records from the project
 * folder. The search handler lives in search_tool.cpp and shares the argument, error and number
 * helpers defined at the end.
 */
#include "mcp/tools.hpp"

#include <cmath>

#include "base/clip_text.hpp"
#include "base/json/record.hpp"
#include "core/ai/memory.hpp"
#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "core/text/counts.hpp"
#include "core/project/kinds/codex_kind.hpp"

namespace zazuv::tools {
namespace {

using json::Value;

// Absent text becomes null, so the key is present in every row; an empty string stays an empty
// string.
Value text_or_null(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

Value strings(const std::vector<std::string>& items) {
  Value out = Value::array();
  for (const auto& s : items) out.push_back(Value(s));
  return out;
}

// `required` is left out when no property is required. The closed property list is only told to
// the client: the handlers look up the keys they know and ignore others.
Value object_schema(Value properties, std::vector<std::string> required = {}) {
  Value schema = Value::object();
  schema.add("type", "object");
  schema.add("properties", std::move(properties));
  if (!required.empty()) schema.add("required", strings(required));
  schema.add("additionalProperties", false);
  return schema;
}

Value string_property(std::optional<std::string_view> description = std::nullopt) {
  Value p = Value::object();
  p.add("type", "string");
  if (description) p.add("description", *description);
  return p;
}

// The schema of the two tools that take one `id`.
Value id_schema(std::string_view description) {
  Value props = Value::object();
  props.add("id", string_property(description));
  return object_schema(std::move(props), {"id"});
}

// Repeats by hand what search_tool.cpp enforces: the four kind words, the default of 10 and the
// maximum of 50. The server is more lenient than the schema, since read_limit clamps a limit of 0
// or 80 where the schema rules it out.
Value search_schema() {
  Value kinds_items = string_property();
  kinds_items.add("enum", strings({"scene", "codex", "lore", "memory"}));
  Value kinds = Value::object();
  kinds.add("type", "array");
  kinds.add("items", std::move(kinds_items));
  Value limit = Value::object();
  limit.add("type", "integer");
  limit.add("minimum", 1);
  limit.add("maximum", 50);
  limit.add("default", 10);
  Value props = Value::object();
  props.add("query", string_property());
  props.add("kinds", std::move(kinds));
  props.add("limit", std::move(limit));
  return object_schema(std::move(props), {"query"});
}

// Each name here needs its branch in dispatch, or the client is offered a tool that answers
// "unknown tool". list_tools sends them in this order.
std::vector<ToolDef> make_definitions() {
  Value kind_props = Value::object();
  kind_props.add("kind", string_property(
                             "character, place, item, lore, or one of the writer's own kinds as list_codex prints it"));
  Value memory_props = Value::object();
  memory_props.add("scene_id", string_property());
  return {
      {"list_scenes",
       "The manuscript's scenes in binder order: id, title, path, chapter, status, words, synopsis, plotlines, beat.",
       object_schema(Value::object())},
      {"read_scene", "One scene's frontmatter and text.", id_schema("The scene id")},
      {"search", "Full-text search (BM25) over scenes, Codex and Lore entries and the story memory.", search_schema()},
      {"list_codex", "The Codex and Lore entries: id, kind, title, aliases, summary.", object_schema(std::move(kind_props))},
      {"read_codex", "One Codex or Lore entry in full.", id_schema("The entry id")},
      {"read_memory",
       "The story memory: one scene's summary and facts, or every scene's summary. `stale`: the scene changed too "
       "much since for the summary to stand; `changed`: edited a little since (the summary still stands).",
       object_schema(std::move(memory_props))},
      {"outline", "The book's outline: title, logline, synopsis, folders, scenes, plotlines and structure.",
       object_schema(Value::object())},
      {"stats", "Word and character counts, per folder, and the targets.", object_schema(Value::object())},
  };
}

std::string not_found(std::string_view what) { return failure("not found: ", what); }

// The first scene in binder order wins when an id occurs twice, and scenes without an id can't be
// found. The pointer leads into the view and is good only as long as the view is.
const view::ViewScene* find_scene(const view::FolderView& v, std::string_view id) {
  for (const auto& s : v.scenes)
    if (s.id && *s.id == id) return &s;
  return nullptr;
}

// The title of the folder that directly holds the scene, not of one further up. s.folder is an
// index into v.folders, so it has meaning only within the same view.
std::optional<std::string> chapter_of(const view::FolderView& v, const view::ViewScene& s) {
  if (!s.folder) return std::nullopt;
  return v.folders[*s.folder].title;
}

// Scenes without an id are listed too, with a null id; read_scene can't reach those.
ToolAnswer list_scenes(const view::FolderView& v) {
  // Runs before the first scene_counts call, as it does in stats; keep that order.
  view::count_scenes(v);
  Value rows = Value::array();
  for (const auto& s : v.scenes) {
    Value row = Value::object();
    row.add("id", text_or_null(s.id));
    row.add("title", s.title);
    row.add("path", s.path);
    row.add("chapter", text_or_null(chapter_of(v, s)));
    row.add("status", text_or_null(s.status));
    row.add("words", view::scene_counts(s).words);
    row.add("synopsis", text_or_null(s.synopsis));
    row.add("plotlines", strings(view::scene_plotlines(s)));
    row.add("beat", text_or_null(view::scene_beat(s)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Fails with a message when `id` is missing or not a string, and with "not found" when no scene
// carries it.
ToolAnswer read_scene(const Value& args, const view::FolderView& v) {
  auto id = required_str(args, "id");
  if (!id) return std::unexpected(id.error());
  const view::ViewScene* s = find_scene(v, **id);
  if (!s) return std::unexpected(not_found(**id));
  Value out = Value::object();
  out.add("id", text_or_null(s->id));
  out.add("title", s->title);
  out.add("path", s->path);
  out.add("meta", s->front_matter);
  out.add("body", s->body);
  return out;
}

// Disabled aliases are listed like the others and without a mark, whereas to_project_view keeps
// the two apart for the search.
Value alias_texts(const CodexEntry& e) {
  Value out = Value::array();
  for (const auto& a : e.aliases) out.push_back(Value(a.text));
  return out;
}

// The members a codex entry shows in a listing; reading one entry adds the rest.
Value codex_summary(const CodexEntry& e, const std::string& label) {
  // The label comes from the caller because list_codex has already worked it out for its filter.
  Value out = Value::object();
  out.add("id", e.id);
  out.add("kind", label);
  out.add("title", e.title);
  out.add("aliases", alias_texts(e));
  out.add("summary", text_or_null(e.summary));
  return out;
}

// Lists the entries, or those whose label equals `kind`. A kind that is built in, used by some
// entry or at least a valid slug is accepted, so a well-formed kind nobody uses gives an empty
// list, not an error.
ToolAnswer list_codex(const Value& args, const view::FolderView& v) {
  const std::string* kind = optional_str(args, "kind");
  if (kind && !codex::parse_builtin_kind(*kind)) {
    // An entry may carry a label that would not pass as a slug. Looking through the entries first
    // lets the client ask for each kind that list_codex prints.
    bool used = std::any_of(v.codex.begin(), v.codex.end(),
                            [&](const view::ViewEntry& e) { return codex::entry_kind_label(e.entry) == *kind; });
    if (!used && !codex::is_valid_kind_slug(*kind)) return std::unexpected(failure("unknown kind: ", *kind));
  }
  Value rows = Value::array();
  for (const auto& ve : v.codex) {
    const CodexEntry& e = ve.entry;
    const std::string label = codex::entry_kind_label(e);
    // The comparison is exact, so a difference in letter case leaves the entry out.
    if (kind && label != *kind) continue;
    rows.push_back(codex_summary(e, label));
  }
  return rows;
}

Value family_json(const std::vector<FamilyLink>& family) {
  Value out = Value::array();
  for (const auto& link : family) {
    Value item = Value::object();
    item.add("relation", codex::relation_word(link.relation));
    item.add("of", link.of);
    out.push_back(std::move(item));
  }
  return out;
}

// Starts from the members list_codex shows and adds the full ones, so both tools agree on the
// shared part. The first entry with the id is the one returned.
ToolAnswer read_codex(const Value& args, const view::FolderView& v) {
  auto id = required_str(args, "id");
  if (!id) return std::unexpected(id.error());
  for (const auto& ve : v.codex) {
    const CodexEntry& e = ve.entry;
    if (e.id != **id) continue;
    Value out = codex_summary(e, codex::entry_kind_label(e));
    out.add("fields", json::to_value(yaml::Generic::of_map(e.meta)));
    out.add("link", e.link);
    out.add("family", family_json(e.family));
    out.add("body", ve.body);
    return out;
  }
  return std::unexpected(not_found(**id));
}

// The story memory lives under .zazuv/ai/scenes; none of those folders may be
// a link, so that a link cannot hand the client a file from elsewhere.
bool memory_folder_is_real(const view::FolderView& v, const FileAccess& files) {
  // Each level is checked by itself, since a link at `.zazuv` or `ai` would redirect everything
  // below it. A check that fails counts as a link. stored_memories in search_tool.cpp does the
  // same walk; keep the two alike.
  std::filesystem::path p(v.root);
  for (const char* part : {".zazuv", "ai", "scenes"}) {
    p /= part;
    auto link = files.is_link(p);
    if (!link || *link) return false;
  }
  return true;
}

std::optional<SceneMemory> memory_of(const view::FolderView& v, const FileAccess& files, const std::string& id) {
  return memory::load_scene_memory(files, std::filesystem::path(v.root), id);
}

// Answers in two shapes: one object for a given `scene_id`, otherwise an array with a row for each
// scene that has a memory. A `scene_id` that isn't a string counts as not given and so yields the
// array.
ToolAnswer read_memory(const Value& args, const view::FolderView& v, const FileAccess& files) {
  const bool folder_ok = memory_folder_is_real(v, files);
  if (const std::string* scene_id = optional_str(args, "scene_id")) {
    const view::ViewScene* s = find_scene(v, *scene_id);
    if (!s) return std::unexpected(not_found(*scene_id));
    // Once the scene is known to exist, a linked folder and a missing record both end in the same
    // "not found" as an unknown id.
    auto record = folder_ok ? memory_of(v, files, *scene_id) : std::nullopt;
    if (!record) return std::unexpected(not_found(*scene_id));
    // The record is held against the scene's present title and body, so freshness is worked out
    // anew on each call and not read from the stored file.
    const auto state = memory::scene_state(&*record, s->title, s->body);
    Value out = json::to_value(*record);
    auto& members = out.as_object();
    // Removes `shape` from the answer only; the record it was converted from keeps it.
    std::erase_if(members, [](const json::Member& m) { return m.key == "shape"; });
    // Both flags come from one state, so at most one is true; both false means the scene is in
    // neither of these states.
    out.add("stale", state == memory::SceneState::stale);
    out.add("changed", state == memory::SceneState::changed);
    return out;
  }
  Value rows = Value::array();
  // Without a usable folder the listing is empty and not an error, unlike the request for a single
  // scene above.
  if (!folder_ok) return rows;
  for (const auto& s : v.scenes) {
    if (!s.id) continue;
    auto record = memory_of(v, files, *s.id);
    if (!record) continue;
    const auto state = memory::scene_state(&*record, s.title, s.body);
    Value row = Value::object();
    row.add("id", record->id);
    // The title is the scene's current one, while id and summary come from the stored record.
    row.add("title", s.title);
    row.add("summary", record->summary);
    row.add("stale", state == memory::SceneState::stale);
    row.add("changed", state == memory::SceneState::changed);
    rows.push_back(std::move(row));
  }
  return rows;
}

Value beats_json(const std::vector<BeatDef>& beats) {
  Value out = Value::array();
  for (const auto& b : beats) {
    Value item = Value::object();
    item.add("id", b.id);
    item.add("name", text_or_null(b.name));
    // Positions go through number_value, so 50.0 is given as 50 and 12.5 stays as it is.
    item.add("at", number_value(b.at));
    item.add("end", b.end ? number_value(*b.end) : Value(nullptr));
    out.push_back(std::move(item));
  }
  return out;
}

// Missing parts are written as null and not dropped. For `custom_beats` this keeps "not set"
// (null) apart from "set but empty" (an empty array).
Value plot_json(const PlotConfig& plot) {
  Value out = Value::object();
  if (plot.structure) {
    Value s = Value::object();
    s.add("template", plot.structure->template_);
    s.add("beats", beats_json(plot.structure->beats));
    out.add("structure", std::move(s));
  } else {
    out.add("structure", nullptr);
  }
  Value columns = Value::array();
  for (const auto& c : plot.columns) {
    Value col = Value::object();
    col.add("id", c.id);
    col.add("title", text_or_null(c.title));
    col.add("parent", c.parent);
    col.add("after", text_or_null(c.after));
    columns.push_back(std::move(col));
  }
  out.add("columns", std::move(columns));
  out.add("custom_beats", plot.custom_beats ? beats_json(*plot.custom_beats) : Value(nullptr));
  return out;
}

// Folders and scenes come as two flat lists in view order. The client rebuilds the tree from each
// folder's depth and ties scenes to folders by id.
ToolAnswer outline(const view::FolderView& v) {
  Value folders = Value::array();
  for (const auto& f : v.folders) {
    Value row = Value::object();
    row.add("id", text_or_null(f.id));
    row.add("title", f.title);
    row.add("depth", f.depth);
    row.add("synopsis", text_or_null(f.synopsis));
    folders.push_back(std::move(row));
  }
  Value scenes = Value::array();
  for (const auto& s : v.scenes) {
    Value row = Value::object();
    row.add("id", text_or_null(s.id));
    row.add("title", s.title);
    // Turns the index into the folder's id, as an index would mean nothing to the client. Null
    // covers two cases: a scene outside any folder, and a folder that has no id.
    row.add("folder", s.folder ? text_or_null(v.folders[*s.folder].id) : Value(nullptr));
    row.add("status", text_or_null(s.status));
    row.add("synopsis", text_or_null(s.synopsis));
    row.add("plotlines", strings(view::scene_plotlines(s)));
    row.add("beat", text_or_null(view::scene_beat(s)));
    scenes.push_back(std::move(row));
  }
  Value plotlines = Value::array();
  for (const auto& p : v.plotlines) {
    Value row = Value::object();
    row.add("id", p.id);
    row.add("name", text_or_null(p.name));
    row.add("color", p.color ? Value(plotline_ink_name(*p.color)) : Value(nullptr));
    plotlines.push_back(std::move(row));
  }
  Value out = Value::object();
  out.add("title", v.title);
  out.add("logline", text_or_null(v.logline));
  out.add("synopsis", text_or_null(v.synopsis));
  out.add("folders", std::move(folders));
  out.add("scenes", std::move(scenes));
  out.add("plotlines", std::move(plotlines));
  out.add("structure", plot_json(v.structure));
  return out;
}

Value targets_json(const Targets& t) {
  Value out = Value::object();
  out.add("project", t.project ? Value(*t.project) : Value(nullptr));
  out.add("session", t.session ? Value(*t.session) : Value(nullptr));
  // Any unit other than chars is reported as "words".
  out.add("unit", t.unit == CountUnit::chars ? "chars" : "words");
  return out;
}

// Adds up the whole book and each folder in one pass over the scenes. The totals have their own
// sums because folder counts overlap and can't be added together.
ToolAnswer stats(const view::FolderView& v) {
  view::count_scenes(v);
  std::vector<std::uint64_t> folder_words(v.folders.size(), 0);
  std::uint64_t words = 0, chars = 0;
  for (const auto& s : v.scenes) {
    const Counts c = view::scene_counts(s);
    words += c.words;
    chars += c.chars;
    // Credits the scene to its folder and to every folder above it. A scene of 100 words in folder
    // 2, whose parent is folder 0, adds 100 to both. The walk ends at a folder without a parent,
    // so parent links must not form a circle.
    for (auto f = s.folder; f; f = v.folders[*f].parent) folder_words[*f] += c.words;
  }
  Value folders = Value::array();
  for (std::size_t i = 0; i < v.folders.size(); ++i) {
    Value row = Value::object();
    row.add("id", text_or_null(v.folders[i].id));
    row.add("title", v.folders[i].title);
    // folder_words runs parallel to v.folders, so a folder without scenes still gets a row, with 0
    // words.
    row.add("words", folder_words[i]);
    folders.push_back(std::move(row));
  }
  Value out = Value::object();
  out.add("words", words);
  out.add("chars", chars);
  out.add("scenes", v.scenes.size());
  out.add("folders", std::move(folders));
  out.add("targets", targets_json(v.targets));
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to it stay valid.
const std::vector<ToolDef>& definitions() {
  static const std::vector<ToolDef> defs = make_definitions();
  return defs;
}

// Null stands for both a missing key and a value that isn't a string, so callers can't tell the
// two apart. The pointer leads into `args` and must not outlive it.
const std::string* optional_str(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Only presence and type are checked: an empty string passes. On success the result holds a
// pointer, hence the double dereference in the handlers.
std::expected<const std::string*, std::string> required_str(const Value& args, std::string_view key) {
  if (const std::string* s = optional_str(args, key)) return s;
  return std::unexpected("`" + std::string(key) + "` is required");
}

// Error texts that echo what the client sent are made here, so the given text goes through
// clip_text before it is repeated.
std::string failure(std::string_view what, std::string_view given) {
  return std::string(what) + util::clip_text(given);
}

// Keeps whole numbers from being written as floats: 3.0 becomes the integer 3, 2.5 stays a double,
// and NaN or infinity becomes null. server.cpp uses it on whole results as well.
Value number_value(double v) {
  if (!std::isfinite(v)) return Value(nullptr);
  // The bound is 2 to the power of 53, up to which a double holds every integer exactly. It also
  // keeps the cast within the range of long long; larger values stay doubles.
  if (v == std::trunc(v) && std::fabs(v) <= 9007199254740992.0) return Value(static_cast<long long>(v));
  return Value(v);
}

// Names are matched exactly, and an unknown one is an error result like any other tool failure. A
// null search_cache is allowed and makes search build its index for that call.
ToolAnswer dispatch(std::string_view name, const Value& args, const view::FolderView& v, const FileAccess& files,
                    SearchCache* search_cache) {
  if (name == "list_scenes") return list_scenes(v);
  if (name == "read_scene") return read_scene(args, v);
  if (name == "search") return search(args, v, files, search_cache);
  if (name == "list_codex") return list_codex(args, v);
  if (name == "read_codex") return read_codex(args, v);
  if (name == "read_memory") return read_memory(args, v, files);
  if (name == "outline") return outline(v);
  if (name == "stats") return stats(v);
  return std::unexpected(failure("unknown tool: ", name));
}

}  // namespace zazuv::tools
