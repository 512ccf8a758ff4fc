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

Result<void> write_codex_kinds(ProjectStore& store, const std::vector<CodexKindDef>& kinds) {
  const ProjectFileText file = TRY(read_project_text(store));
  auto old_it = file.config.extra.find("codex_kinds");
  const yaml::Generic* old_value = old_it == file.config.extra.end() ? nullptr : &old_it->second;
  const yaml::Generic::List* old_items = old_value ? old_value->as_list() : nullptr;
  const auto old_ids = old_list_ids(old_value);
  const std::vector<CodexKindDef> current = format::read_codex_kinds(file.config);

  std::vector<ListItemText> items;
  yaml::Generic::List values;
  for (const CodexKindDef& kind : kinds) {
    const std::optional<std::size_t> pos = old_items ? old_position(old_ids, kind.id) : std::nullopt;
    const yaml::Generic* old_item = pos ? &(*old_items)[*pos] : nullptr;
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

  ProjectConfig wanted = file.config;
  if (values.empty())
    wanted.extra.erase("codex_kinds");
  else
    wanted.extra["codex_kinds"] = yaml::Generic::of_list(std::move(values));
  const KeyWriter writer = [&](const OldKey& old) {
    return codex_kinds_lines(items, old_ids, old.continuation, old.comment, old.ending);
  };
  return edit_top_level_key(store, file, "codex_kinds", kKindAnchors, writer, std::move(wanted));
}

}  // namespace zazuv::plot
