/*
 * Turns the open project's store into the values the interface shows. build_info copies the open
 * context, has the description assembled from the configuration, and takes the tree from the
 * index. It does no locking itself, so the store must stay locked while it runs; info wraps it in
 * that lock.
 */
#include "core/snapshot/project_snapshot.hpp"

#include <optional>
#include <vector>

#include "base/unicode.hpp"
#include "core/plot/plot_config.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/kinds/codex_kinds.hpp"
#include "core/project/project_file/project_readers.hpp"

namespace zazuv::project {

namespace {

// A path's bytes as text: anything that is not UTF-8 becomes U+FFFD.
std::string as_text(const std::string& bytes) { return unicode::to_utf8(unicode::to_utf32(bytes)); }

// The pointer looks into the config's own map, so it is usable only while that config stays alive
// and the entry is in place.
const yaml::Generic* config_entry(const ProjectConfig& config, std::string_view key) {
  auto it = config.extra.find(std::string(key));
  return it == config.extra.end() ? nullptr : &it->second;
}

// The structure's beat ids in order, or none when the plot names no structure.
std::optional<std::vector<std::string>> structure_beats(const PlotConfig& plot) {
  if (!plot.structure) return std::nullopt;
  std::vector<std::string> ids;
  for (const BeatDef& beat : plot.structure->beats) ids.push_back(beat.id);
  return ids;
}

ProjectInfo project_info(const ProjectStore& store) {
  const ProjectConfig& config = store.config;
  ProjectInfo info;
  info.id = config.id;
  info.title = display_title(config.title, store.files.root);
  info.format = config.format;
  info.root = as_text(store.files.root.string());
  info.lang = config.lang;
  info.targets = config.targets;
  info.labels = format::tag_defs(config.labels, format::label_ink);
  info.statuses = format::tag_defs(config.statuses, format::status_ink);
  // Must come before the fields, because structure_beats takes the beat ids from info.plot.
  info.plot = plot::read_plot_config(config_entry(config, "plot"));
  info.fields = format::read_fields(config, structure_beats(info.plot));
  info.plotlines = format::read_plotlines(config);
  info.logline = yaml_text_field(config, "logline");
  info.synopsis = yaml_text_field(config, "synopsis");
  info.codex_kinds = codex_kinds(store);
  return info;
}

}  // namespace

std::string display_title(const std::string& title, const std::filesystem::path& root) {
  // The trim serves the blank test only: " Rain " comes back with its spaces, while a title of
  // nothing but spaces falls through to the folder name.
  if (!unicode::trim_white_space(title).empty()) return title;
  // The last component that names something: "/books/rain/" is "rain".
  std::filesystem::path folder = root;
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  // A relative root such as "." has no name worth showing, so the title stays empty.
  if (name == "." || name == "..") return {};
  return as_text(name);
}

ProjectSnapshot build_info(const ProjectStore& store) {
  ProjectSnapshot snapshot;
  snapshot.open = store.open_context;
  snapshot.project = project_info(store);
  snapshot.tree = store::binder_tree(store.index);
  return snapshot;
}

// The temporary guard lives to the end of the full expression, so the lock covers the whole build.
ProjectSnapshot info(ProjectHandle& handle) { return build_info(*lock_store(handle)); }

}  // namespace zazuv::project
