/*
 * Turns new plot settings, plotlines and book texts into two results that must agree: the lines to
 * put into zazuv.yaml and the ProjectConfig the file should then read back as. List items are
 * matched to old ones by id, so an unchanged item keeps its value and a changed one is merged with
 * its old keys. store_plot and store_plotlines give edit_top_level_key a writer that builds the
 * lines from the old key's text, while store_book edits up to two keys in one text and commits
 * once. Input is checked before anything is written.
 */
#include "core/plot/plot_edit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "base/yaml/writer.hpp"
#include "core/plot/plot_config.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/project_file/list_edit.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/project/project_file/top_key_edit.hpp"
#include "core/project/project_file/yaml_merge_lines.hpp"
#include "core/project/project_file/yaml_text.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::plot {

namespace {

using yaml::Generic;
using OldIds = std::vector<std::optional<std::string>>;

// The order of keys within an item, handed to both merge_item and render_item.
constexpr std::array<std::string_view, 4> kBeatKeys = {"id", "name", "at", "end"};
constexpr std::array<std::string_view, 4> kColumnKeys = {"id", "title", "parent", "after"};
constexpr std::array<std::string_view, 3> kPlotlineKeys = {"id", "name", "color"};
constexpr std::array<std::string_view, 8> kPlotAnchors = {"fields",  "plotlines", "statuses", "labels",
                                                          "targets", "lang",      "title",    "id"};
constexpr std::array<std::string_view, 6> kPlotlineAnchors = {"statuses", "labels", "targets", "lang", "title", "id"};
constexpr std::array<std::string_view, 2> kLoglineAnchors = {"title", "id"};
constexpr std::array<std::string_view, 3> kSynopsisAnchors = {"logline", "title", "id"};

Result<void> invalid(std::string message) { return fail(CoreError::Invalid(std::move(message))); }

// The pointer leads into `config.extra`, so it holds only while that entry stays. The setters
// therefore change a copy of the config, not the one they look into.
const Generic* extra_value(const ProjectConfig& config, const std::string& key) {
  auto it = config.extra.find(key);
  return it == config.extra.end() ? nullptr : &it->second;
}

const Generic::List* list_of(const Generic* value) { return value ? value->as_list() : nullptr; }

bool blank(std::string_view text) { return yaml::trim_space(text).empty(); }

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The flow text of a value on a key line or in a list item.
std::string spaced_flow(const Generic& value) {
  const yaml::Value v = yaml::to_value(value);
  return format::space_flow_braces(v.is_scalar() ? yaml::write_scalar(v) : yaml::write_flow(v));
}

// A list written item by item: the texts to write and the values the file
// then holds.
struct ListWrite {
  std::vector<ListItemText> items;
  Generic::List values;
};

// Each new item beside the first old item of its id: kept as it was when
// `same` says it reads back equal, else merged with the old item's keys.
template <typename T, typename Same, typename Known>
ListWrite list_write(const std::vector<T>& wanted, const Generic* old_value, std::span<const std::string_view> order,
                     Same same, Known known) {
  ListWrite out;
  const Generic::List* old_items = list_of(old_value);
  const OldIds ids = old_list_ids(old_value);
  for (const T& item : wanted) {
    // The position is asked for only when there is an old list, so it can index `old_items`
    // directly. An item with a new id has no old item and is built from its known keys alone.
    const std::optional<std::size_t> pos = old_items ? old_position(ids, item.id) : std::nullopt;
    const Generic* old_item = pos ? &(*old_items)[*pos] : nullptr;
    const bool unchanged = old_item && same(*old_item, item);
    // An unchanged item passes on its whole old value. An old `at: 10.0` reads as 10 and equals a
    // wanted 10, so it stays a float instead of becoming the integer number_value would give.
    Generic value = unchanged ? *old_item : merge_item(known(item), old_item, order);
    // Text and value come from the same Generic, so the lines and the wanted record describe the
    // same item. Rendering must come before the move below.
    out.items.push_back({item.id, render_item(value, order), unchanged, pos});
    out.values.push_back(std::move(value));
  }
  return out;
}

KnownEntries beat_entries(const BeatDef& beat) {
  // checked_structure refuses a custom beat without a name, so a save through store_plot does not
  // reach the empty fallback.
  KnownEntries out{{"id", Generic::of_text(beat.id)},
                   {"name", Generic::of_text(beat.name.value_or(""))},
                   {"at", number_value(beat.at)}};
  // No end is written as a missing key, which read_beat takes the same way as `end: null`.
  if (beat.end) out.emplace_back("end", number_value(*beat.end));
  return out;
}

KnownEntries column_entries(const PlotColumn& column) {
  KnownEntries out{{"id", Generic::of_text(column.id)}};
  if (column.title) out.emplace_back("title", Generic::of_text(*column.title));
  out.emplace_back("parent", Generic::of_text(column.parent));
  if (column.after) out.emplace_back("after", Generic::of_text(*column.after));
  return out;
}

ListWrite beat_write(const std::vector<BeatDef>& beats, const Generic* old_value) {
  return list_write(
      beats, old_value, kBeatKeys,
      [](const Generic& old, const BeatDef& beat) {
        // The old item is judged by the reader that loads the file. One that the reader refuses
        // counts as changed and is merged anew.
        auto back = read_beat(old);
        return back && *back == beat;
      },
      beat_entries);
}

ListWrite column_write(const std::vector<PlotColumn>& columns, const Generic* old_value) {
  return list_write(
      columns, old_value, kColumnKeys,
      [](const Generic& old, const PlotColumn& column) {
        auto back = read_column(old);
        return back && *back == column;
      },
      column_entries);
}

// ---- checking -------------------------------------------------------------

Result<std::optional<PlotStructure>> checked_structure(const std::optional<PlotStructure>& given) {
  // No structure is a valid request: it clears the `structure` key.
  if (!given) return std::optional<PlotStructure>{};
  if (given->template_ != "custom") {
    // Beats sent along with a template id are ignored and replaced by the template's own.
    // read_plot_config fills them in the same way, so an unchanged template compares equal in
    // store_plot.
    auto beats = template_beats(given->template_);
    if (!beats) return fail(CoreError::Invalid(fmt::format("unknown structure template `{}`", given->template_)));
    return std::optional<PlotStructure>{PlotStructure{given->template_, std::move(*beats)}};
  }
  // read_plot_config ignores a custom structure without a valid beat, so an empty one would not
  // survive a reload.
  if (given->beats.empty()) return fail(CoreError::Invalid("a custom structure needs a beat"));
  std::set<std::string> seen;
  for (const BeatDef& beat : given->beats) {
    // The id and position rules are those of read_beat, but here a bad beat fails the whole save,
    // where the reader would skip it.
    if (!is_beat_id(beat.id)) return fail(CoreError::Invalid(fmt::format("`{}` is not a beat id", beat.id)));
    if (!seen.insert(beat.id).second)
      return fail(CoreError::Invalid(fmt::format("beat `{}` is listed twice", beat.id)));
    if (!beat.name || blank(*beat.name))
      return fail(CoreError::Invalid(fmt::format("beat `{}` has no name", beat.id)));
    if (!beat_positions_ok(beat.at, beat.end))
      return fail(CoreError::Invalid(fmt::format("beat `{}`: at/end out of 0\u2013100", beat.id)));
  }
  return std::optional<PlotStructure>{*given};
}

bool is_manuscript_folder(const BinderIndex& index, std::string_view id) {
  auto node = store::node_by_id(index, id);
  if (!node) return false;
  const IndexEntry& entry = **node;
  // The node must be a folder, outside the trash and within the tree under `index.root`.
  return !entry.is_doc() && !entry.in_trash && binder::is_within(index, id, index.root);
}

std::optional<std::string> nonblank_text(const std::optional<std::string>& text) {
  if (!text || blank(*text)) return std::nullopt;
  return text;
}

Result<std::vector<PlotColumn>> checked_columns(const BinderIndex& index, const std::vector<PlotColumn>& given,
                                                const std::vector<PlotColumn>& current) {
  std::vector<PlotColumn> out;
  std::set<std::string> seen;
  for (const PlotColumn& column : given) {
    // An empty id marks a new column. Several may come in one call, so they are left out of the
    // duplicate check and get their ids below.
    if (!column.id.empty() && !seen.insert(column.id).second)
      return fail(CoreError::Invalid(fmt::format("column `{}` is listed twice", column.id)));
    // A column already stored with this id and parent skips the folder check, so the board can
    // still be saved after that folder has gone to the trash. Giving the column another parent
    // brings the check back.
    const bool kept = !column.id.empty() && std::any_of(current.begin(), current.end(), [&](const PlotColumn& c) {
                        return c.id == column.id && c.parent == column.parent;
                      });
    if (!kept && !is_manuscript_folder(index, column.parent))
      return fail(CoreError::Invalid(fmt::format("column parent `{}` is not a manuscript folder", column.parent)));
    out.push_back({column.id, nonblank_text(column.title), column.parent, nonblank_text(column.after)});
  }
  // New ids are drawn only once all given ids are known. The current ids count as taken too: a new
  // column that got the id of one being removed would match its old item in list_write and inherit
  // its keys.
  std::set<std::string> taken;
  for (const auto& c : current) taken.insert(c.id);
  for (const auto& c : out) taken.insert(c.id);
  for (PlotColumn& column : out) {
    if (!column.id.empty()) continue;
    column.id = ids::new_id_not_in(taken);
    // Recorded at once, so that two new columns in the same call cannot get the same id.
    taken.insert(column.id);
  }
  return out;
}

// ---- the lines of the plot key ---------------------------------------------

struct PlotWrite {
  std::optional<std::string> structure;  // the template id, or "custom"
  std::optional<ListWrite> beats;        // the custom beats
  // The file has a `beats` key but the new structure is not custom, so the key is written back as
  // it was.
  bool old_beats_stay = false;
  // Not set when the new list is empty, which takes the `columns` key out.
  std::optional<ListWrite> columns;
};

const yamlmerge::Entry* find_entry(const std::optional<yamlmerge::Entries>& entries, std::string_view key) {
  // Without split lines the key counts as not found, so callers need no separate case for it.
  if (!entries) return nullptr;
  for (const auto& e : entries->entries)
    if (e.key == key) return &e;
  return nullptr;
}

void add_reended(Lines& out, const Lines& lines, std::string_view ending) {
  for (const std::string& l : lines) out.push_back(reend_line(l, ending));
}

// Blank lines that stood before an entry go with it; only comment lines are
// the entry's comments.
void add_comments(Lines& out, const yamlmerge::Entry* entry, std::string_view ending) {
  if (entry) add_reended(out, entry->leading, ending);
}

Lines nested_list_lines(std::string_view key, const yamlmerge::Entry* old, const OldIds& old_ids,
                        const std::vector<ListItemText>& items, std::size_t indent, std::string_view ending) {
  Lines out;
  add_comments(out, old, ending);
  std::string line(indent, ' ');
  line += key;
  line += ':';
  std::optional<ListBlock> old_list;
  if (old) {
    // The entry's first line is the key line: its comment moves to the new key line, and only the
    // lines after it are split into items.
    line += yamlmerge::key_line_comment(old->lines.front(), key.size());
    old_list = split_list_items(Lines(old->lines.begin() + 1, old->lines.end()));
  }
  line += ending;
  out.push_back(std::move(line));
  // An old list keeps its own indent. A new one goes two deeper than its key, so under an indent
  // of 2 the dashes follow four spaces.
  Lines written = write_list_items(old_list, old_ids, items, old_list ? old_list->indent : indent + 2, ending);
  out.insert(out.end(), written.begin(), written.end());
  return out;
}

std::optional<Lines> plot_lines(const Generic* old_plot, const PlotWrite& plot, const OldKey& old) {
  const Generic::Map* old_map = old_plot ? old_plot->as_map() : nullptr;
  const auto is_own = [](std::string_view k) { return k == "structure" || k == "beats" || k == "columns"; };
  const bool other_keys =
      old_map && std::any_of(old_map->begin(), old_map->end(), [&](const auto& e) { return !is_own(e.first); });
  // Nothing is left to write under `plot`. This must hold in the same cases as `mapping.empty()`
  // in store_plot. Custom beats need no test, since they are set only together with a structure.
  if (!plot.structure && !plot.columns && !plot.old_beats_stay && !other_keys) return std::nullopt;

  // When the old lines cannot be split into entries, the indent falls back to 2 and the kept keys
  // are written from their parsed values instead of their lines.
  std::optional<yamlmerge::Entries> entries = yamlmerge::split_entries(old.continuation);
  const std::size_t indent = entries ? entries->indent : 2;
  const std::string_view ending = old.ending;
  const std::string pad(indent, ' ');
  const yamlmerge::Entry* old_structure = find_entry(entries, "structure");
  const yamlmerge::Entry* old_beats = find_entry(entries, "beats");
  const yamlmerge::Entry* old_columns = find_entry(entries, "columns");
  const Generic* old_beats_value = old_map ? old_plot->find("beats") : nullptr;

  // The key line keeps its comment but no value: everything under `plot` is written as entries
  // below it.
  Lines out{"plot:" + std::string(old.comment) + std::string(ending)};
  if (plot.structure) {
    add_comments(out, old_structure, ending);
    const auto old_text = old_map ? yaml::nonempty_text(old_plot->find("structure")) : std::nullopt;
    // A one-line entry with the same id is copied, which keeps its quoting and comment. An entry
    // over several lines is written afresh even if the id is the same.
    if (old_structure && old_structure->lines.size() == 1 && old_text == plot.structure)
      out.push_back(reend_line(old_structure->lines.front(), ending));
    else
      out.push_back(pad + "structure: " + format::scalar_text(*plot.structure) + std::string(ending));
    if (plot.beats) {
      Lines beats = nested_list_lines("beats", old_beats, old_list_ids(old_beats_value), plot.beats->items, indent,
                                      ending);
      out.insert(out.end(), beats.begin(), beats.end());
    }
  }
  if (plot.old_beats_stay) {
    // The old lines are copied where they are known, including beats that read_beat would skip.
    // Otherwise the beats are rendered from the parsed value, a list item by item.
    if (old_beats) {
      add_comments(out, old_beats, ending);
      add_reended(out, old_beats->lines, ending);
    } else if (old_beats_value && old_beats_value->as_list()) {
      out.push_back(pad + "beats:" + std::string(ending));
      for (const Generic& item : *old_beats_value->as_list())
        out.push_back(pad + "  - " + render_item(item, kBeatKeys) + std::string(ending));
    } else if (old_beats_value) {
      // A `beats` value that is not a list is of no use to the reader, yet it is kept, on the key
      // line.
      out.push_back(pad + "beats: " + spaced_flow(*old_beats_value) + std::string(ending));
    }
  }
  if (plot.columns) {
    const Generic* old_columns_value = old_map ? old_plot->find("columns") : nullptr;
    Lines columns = nested_list_lines("columns", old_columns, old_list_ids(old_columns_value), plot.columns->items,
                                      indent, ending);
    out.insert(out.end(), columns.begin(), columns.end());
  }
  // Keys other than the three handled here follow in their old order, with their lines and
  // comments copied.
  if (entries) {
    for (const auto& e : entries->entries) {
      if (is_own(e.key)) continue;
      add_comments(out, &e, ending);
      add_reended(out, e.lines, ending);
    }
  }
  // Keys that are in the parsed map but have no entry among the split lines are written from their
  // values. If the split failed, this covers every other key.
  if (old_map) {
    for (const auto& [key, value] : *old_map) {
      if (is_own(key) || find_entry(entries, key)) continue;
      out.push_back(pad + format::scalar_text(key) + ": " + spaced_flow(value) + std::string(ending));
    }
  }
  // The comments of a removed key stay in the file. `beats` needs no such step, because beats
  // found in the file are written again by one of the branches above.
  if (!plot.structure) add_comments(out, old_structure, ending);
  if (!plot.columns) add_comments(out, old_columns, ending);
  if (entries) add_reended(out, entries->trailing, ending);
  return out;
}

}  // namespace

Generic number_value(double value) {
  // The bound keeps the cast well within the range of int64; converting a double outside that
  // range is undefined. So 50.0 becomes 50, while 12.5 stays a float.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
    return Generic::of_int(static_cast<std::int64_t>(value));
  return Generic::of_float(value);
}

Result<void> store_plot(ProjectStore& store, const PlotConfig& given) {
  const ProjectFileText file = TRY(read_project_text(store));
  const Generic* old_plot = extra_value(file.config, "plot");
  // The old settings go through the normal reader, so the comparison below is between what the
  // program had loaded and what it would load after the save.
  const PlotConfig current = read_plot_config(old_plot);

  PlotConfig next;
  next.structure = TRY(checked_structure(given.structure));
  next.columns = TRY(checked_columns(store.index, given.columns, current.columns));
  const Generic::Map* old_map = old_plot ? old_plot->as_map() : nullptr;
  const Generic* old_beats = old_map ? old_plot->find("beats") : nullptr;
  const bool custom = next.structure && next.structure->template_ == "custom";
  // `given.custom_beats` is not consulted: unused beats come from the file, and a caller cannot
  // change them here.
  const bool old_beats_stay = old_beats && !custom;
  if (old_beats_stay) {
    // Read in the same way as in read_plot_config, so that beats lying unused do not make `next`
    // differ from `current`.
    auto beats = read_custom_beats(old_beats);
    if (!beats.empty()) next.custom_beats = std::move(beats);
  }
  // A request that changes nothing leaves the file alone, even where it holds items the reader
  // skips.
  if (next == current) return {};

  PlotWrite write;
  write.old_beats_stay = old_beats_stay;
  // The value that the written lines must parse to. It has to be kept in step with plot_lines: a
  // key added in only one of them makes the read-back differ.
  Generic::Map mapping;
  if (next.structure) {
    write.structure = next.structure->template_;
    mapping["structure"] = Generic::of_text(next.structure->template_);
  }
  if (custom) {
    write.beats = beat_write(next.structure->beats, old_beats);
    mapping["beats"] = Generic::of_list(write.beats->values);
  } else if (old_beats_stay) {
    // The raw value, not the beats read from it, because plot_lines also keeps the items the
    // reader refuses.
    mapping["beats"] = *old_beats;
  }
  if (!next.columns.empty()) {
    write.columns = column_write(next.columns, old_map ? old_plot->find("columns") : nullptr);
    mapping["columns"] = Generic::of_list(write.columns->values);
  }
  // Keys the program does not handle are carried over. A missing `structure` or `columns` is not,
  // since its absence from the mapping means it was cleared.
  if (old_map)
    for (const auto& [key, value] : *old_map)
      if (!mapping.contains(key) && key != "structure" && key != "beats" && key != "columns") mapping[key] = value;

  // A copy, because `old_plot` points into `file.config` and the writer still reads through it.
  ProjectConfig wanted = file.config;
  if (mapping.empty())
    wanted.extra.erase("plot");
  else
    wanted.extra["plot"] = Generic::of_map(std::move(mapping));
  // Captures locals by reference, so the writer must not outlive this call.
  const KeyWriter writer = [&](const OldKey& old) { return plot_lines(old_plot, write, old); };
  // The text read back must equal the wanted config and also give the same plot settings through
  // read_plot_config.
  return edit_top_level_key(store, file, "plot", kPlotAnchors, writer, std::move(wanted),
                            [](const ProjectConfig& back, const ProjectConfig& want) {
                              return back == want && read_plot_config(extra_value(back, "plot")) ==
                                                         read_plot_config(extra_value(want, "plot"));
                            });
}

Result<void> store_plotlines(ProjectStore& store, const std::vector<PlotlineInput>& plotlines) {
  std::set<std::string> seen;
  for (const PlotlineInput& p : plotlines) {
    // These are the limits read_plotlines applies, so an id that passes is not skipped on the next
    // load. Length is counted in code points: 64 kana pass, although they take 192 bytes in UTF-8.
    if (blank(p.id) || unicode::to_utf32(p.id).size() > 64 || has_line_break(p.id))
      return invalid(fmt::format("`{}` is not a plotline id", p.id));
    if (!seen.insert(p.id).second) return invalid(fmt::format("plotline `{}` is listed twice", p.id));
    // A missing name is allowed, a blank one is an error.
    if (p.name && (blank(*p.name) || has_line_break(*p.name)))
      return invalid(fmt::format("plotline `{}` has a blank or multi-line name", p.id));
    if (p.color && !parse_plotline_ink(*p.color))
      return invalid(fmt::format("plotline `{}` has the color `{}`; use one of {}", p.id, *p.color,
                                 fmt::join(kPlotlineInkNames, ", ")));
  }
  const ProjectFileText file = TRY(read_project_text(store));
  const Generic* old_value = extra_value(file.config, "plotlines");
  // An old value that is not a list is passed as null, so each plotline is then written as new.
  const ListWrite write = list_write(
      plotlines, list_of(old_value) ? old_value : nullptr, kPlotlineKeys,
      [](const Generic& old, const PlotlineInput& p) {
        // An old color that is not an ink reads as none. A plotline sent without a color therefore
        // matches an old `color: red` if the names agree, and the old item is kept with that text.
        const Generic* color = old.find("color");
        return format::read_one_line(old.find("name") ? *old.find("name") : Generic()) == p.name &&
               format::read_plotline_ink(color) == (p.color ? parse_plotline_ink(*p.color) : std::nullopt);
      },
      [](const PlotlineInput& p) {
        KnownEntries out{{"id", Generic::of_text(p.id)}};
        if (p.name) out.emplace_back("name", Generic::of_text(*p.name));
        if (p.color) out.emplace_back("color", Generic::of_text(*p.color));
        return out;
      });
  ProjectConfig wanted = file.config;
  // An empty list removes the key instead of leaving `plotlines: []`.
  if (write.values.empty())
    wanted.extra.erase("plotlines");
  else
    wanted.extra["plotlines"] = Generic::of_list(write.values);
  const OldIds old_ids = old_list_ids(old_value);
  const KeyWriter writer = [&](const OldKey& old) {
    return plotlines_lines(write.items, old_ids, old.continuation, old.comment, old.ending);
  };
  return edit_top_level_key(store, file, "plotlines", kPlotlineAnchors, writer, std::move(wanted));
}

Result<void> store_book(ProjectStore& store, const BookPatch& patch) {
  // Ties a key to its member of the patch, so both texts go through the same checks and edits. The
  // pointers lead into `patch`, which lives through the call.
  struct Field {
    std::string_view key;
    const json::Tristate<std::string>* value;
    std::span<const std::string_view> anchors;
  };
  const std::array<Field, 2> fields = {{{"logline", &patch.logline, kLoglineAnchors},
                                        {"synopsis", &patch.synopsis, kSynopsisAnchors}}};
  // Both texts are checked before the file is read, so a bad synopsis also holds back a good
  // logline.
  for (const Field& f : fields)
    if (f.value->has_value() && has_line_break(f.value->value()))
      return invalid(fmt::format("the {} has a line break", f.key));

  const ProjectFileText file = TRY(read_project_text(store));
  ProjectConfig wanted = file.config;
  // Each edit works on the text left by the one before. If an edit yields none, the next field
  // skips the text edit but still goes into `wanted`.
  std::optional<std::string> text = file.bytes;
  for (const Field& f : fields) {
    if (f.value->is_absent()) continue;
    // Absent fields were passed over above, so having no value here means null, which clears the
    // key.
    const std::optional<std::string> value =
        f.value->has_value() ? project::trimmed_non_blank(f.value->value()) : std::nullopt;
    // A field that already has this value is left alone, along with the way it is written in the
    // file.
    if (value == project::yaml_text_field(file.config, f.key)) continue;
    const std::string key(f.key);
    if (text) {
      text = edit_key_text(*text, f.key, f.anchors, [&](const OldKey& old) {
        return scalar_key_lines(value, f.key, old.continuation.size(), old.comment, old.ending);
      });
    }
    if (value)
      wanted.extra[key] = Generic::of_text(*value);
    else
      wanted.extra.erase(key);
  }
  // One commit covers both fields. It is reached even when neither changed, and then the text
  // still equals `file.bytes`.
  return commit_project_text(store, file.bytes, text, std::move(wanted));
}

}  // namespace zazuv::plot
