/*
 * Merges a planned list of codex kinds into the list the file holds now and rewrites that one key.
 * upsert_codex_kind builds such a plan from the stored configuration. write_codex_kinds reads the
 * file, lets planned_onto settle plan, stored list and file against each other, and prepares each
 * kind both as text for the line edit and as a value for the new configuration.
 */
#include "core/project/project_file/codex_kinds_edit.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/project/project_file/list_edit.hpp"
#include "core/project/project_file/project_readers.hpp"
#include "core/project/project_file/top_key_edit.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::plot {

namespace {

constexpr std::array<std::string_view, 3> kKindKeys = {"id", "name", "color"};
constexpr std::array<std::string_view, 8> kKindAnchors = {"plot",    "plotlines", "statuses", "labels",
                                                          "targets", "lang",      "title",    "id"};

const CodexKindDef* find_kind(const std::vector<CodexKindDef>& kinds, const std::string& id) {
  auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CodexKindDef& k) { return k.id == id; });
  return it == kinds.end() ? nullptr : &*it;
}

// The kinds planned from the stored list (`base`) are changes to it: kinds
// added, changed or left out. Made on the list the file holds now, so that
// the kinds another program created, changed or deleted since stay so.
std::vector<CodexKindDef> planned_onto(const std::vector<CodexKindDef>& planned, const std::vector<CodexKindDef>& base,
                                       const std::vector<CodexKindDef>& current) {
  std::vector<CodexKindDef> out;
  for (const CodexKindDef& now : current) {
    const CodexKindDef* mine = find_kind(planned, now.id);
    const CodexKindDef* before = find_kind(base, now.id);
    // Known to the stored list but missing from the plan means deleted here. A kind in neither was
    // added by another program and is kept.
    if (!mine && before) continue;
    // The plan wins only where it differs from the stored list. Stored blue, planned blue, file
    // red: red stays. Planned green instead: green is written.
    out.push_back(mine && !(before && *before == *mine) ? *mine : now);
  }
  for (const CodexKindDef& mine : planned) {
    if (find_kind(current, mine.id)) continue;
    const CodexKindDef* before = find_kind(base, mine.id);
    // The file no longer has this kind. Unchanged in the plan, it was deleted by another program
    // and stays gone; new or edited here, it goes to the end.
    if (!before || !(*before == mine)) out.push_back(mine);
  }
  return out;
}

}  // namespace

std::vector<CodexKindDef> upsert_codex_kind(const ProjectStore& store, const CodexKindDef& def) {
  std::vector<CodexKindDef> out = format::read_codex_kinds(store.config);
  for (CodexKindDef& k : out)
    if (k.id == def.id) {
      k = def;
      return out;
    }
  out.push_back(def);
  return out;
}

Result<void> write_codex_kinds(ProjectStore& store, const std::vector<CodexKindDef>& planned) {
  const ProjectFileText file = TRY(read_project_text(store));
  // old_value, old_items and each old_item point into file.config, so that configuration must stay
  // unmodified while they are in use.
  auto old_it = file.config.extra.find("codex_kinds");
  const yaml::Generic* old_value = old_it == file.config.extra.end() ? nullptr : &old_it->second;
  const yaml::Generic::List* old_items = old_value ? old_value->as_list() : nullptr;
  const auto old_ids = old_list_ids(old_value);
  const std::vector<CodexKindDef> current = format::read_codex_kinds(file.config);
  const std::vector<CodexKindDef> kinds = planned_onto(planned, format::read_codex_kinds(store.config), current);

  std::vector<ListItemText> items;
  yaml::Generic::List values;
  for (const CodexKindDef& kind : kinds) {
    const std::optional<std::size_t> pos = old_items ? old_position(old_ids, kind.id) : std::nullopt;
    const yaml::Generic* old_item = pos ? &(*old_items)[*pos] : nullptr;
    // Compared with the file's kinds, not the stored ones, because the lines to be kept are the
    // file's.
    const bool same = old_item && std::any_of(current.begin(), current.end(), [&](const CodexKindDef& c) {
                        return c.id == kind.id && c.name == kind.name && c.color == kind.color;
                      });
    yaml::Generic value = same ? *old_item
                               : merge_item({{"id", yaml::Generic::of_text(kind.id)},
                                             {"name", yaml::Generic::of_text(kind.name)},
                                             {"color", yaml::Generic::of_text(std::string(ink_name(kind.color)))}},
                                            old_item, kKindKeys);
    items.push_back({kind.id, render_item(value, kKindKeys), same, pos});
    values.push_back(std::move(value));
  }

  // Starts from the configuration just read, not the stored one, so that changes to other keys in
  // the file are carried along.
  ProjectConfig wanted = file.config;
  if (values.empty())
    wanted.extra.erase("codex_kinds");
  else
    wanted.extra["codex_kinds"] = yaml::Generic::of_list(std::move(values));
  // Captures items and old_ids by reference, so both must outlive the edit below.
  const KeyWriter writer = [&](const OldKey& old) {
    return codex_kinds_lines(items, old_ids, old.continuation, old.comment, old.ending);
  };
  return edit_top_level_key(store, file, "codex_kinds", kKindAnchors, writer, std::move(wanted));
}

}  // namespace zazuv::plot
