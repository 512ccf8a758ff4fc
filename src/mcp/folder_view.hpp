#pragma once
// The per-call snapshot of a project folder that every tool answers from.
// It is read anew for every call and never written; whatever cannot be read
// (apart from zazuv.yaml) is left out and reading goes on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/value.hpp"
#include "core/codex/entry.hpp"
#include "core/plot/plot_config.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv::view {

struct ViewFolder {
  std::optional<std::size_t> parent;  // index into folders; none at the top
  std::string title;
  std::optional<std::string> id;
  std::optional<std::string> synopsis;
  std::uint32_t depth = 0;
};

struct ViewScene {
  std::optional<std::size_t> folder;  // index into folders; none at the top
  std::string title;
  std::string path;  // "manuscript/..." with '/' separators
  std::string body;
  std::optional<std::string> id;
  std::optional<std::string> status;
  std::optional<std::string> synopsis;
  json::Value front_matter = json::Value::object();
};

struct ViewEntry {
  CodexEntry entry;
  std::string body;
};

struct FolderView {
  std::string root;  // as given on the command line
  std::string project_id;
  std::string title;
  std::vector<ViewFolder> folders;  // pre-order, binder order
  std::vector<ViewScene> scenes;    // binder order
  std::vector<ViewEntry> codex;     // codex order
  std::vector<CodexKindDef> codex_kinds;
  std::set<std::string> known_ids;
  std::optional<std::string> logline;
  std::optional<std::string> synopsis;
  std::vector<PlotlineDef> plotlines;
  PlotConfig structure;
  Targets targets;
};

// Reads the folder. Fails only with CoreError::NotAProject (the folder as
// given) when zazuv.yaml cannot be read or does not parse.
Result<FolderView> load(const FileAccess& files, std::string_view root);

// `meta` -> `beat` when it is a string.
std::optional<std::string> scene_beat(const ViewScene& scene);
// The string items of `meta` -> `plotlines`; empty when it is no list.
std::vector<std::string> scene_plotlines(const ViewScene& scene);

// Whether a listed name belongs in the view: no dot or tilde names, no
// `_folder.yaml`, no temporary files or conflict copies; files only ".md".
bool keep_entry(std::string_view name, bool is_dir);

}  // namespace zazuv::view
