#pragma once
// The per-call snapshot of a project folder that every tool answers from.
// It is built anew for every call and never written; whatever cannot be read
// (apart from zazuv.yaml) is left out and reading goes on. A ViewCache keeps
// what earlier calls read: a file whose stamp is unchanged is not read again.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "base/json/value.hpp"
#include "core/ai/retrieve.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/plot/plot_config.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_file/project_defs.hpp"
#include "core/text/counts.hpp"

namespace zazuv::view {

struct ViewFolder {
  std::optional<std::size_t> parent;  // index into folders; none at the top
  std::string title;
  std::optional<std::string> id;
  std::optional<std::string> synopsis;
  std::uint32_t depth = 0;
};

// What the tools work out from one document, kept with the cached file so
// that it is worked out once per version of the file.
struct DocumentDerived {
  std::optional<Counts> counts;
  std::optional<retrieve::TermCounts> terms;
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
  // Shared with the cache; none when the view was read without one.
  std::shared_ptr<DocumentDerived> derived;
};

struct ViewEntry {
  CodexEntry entry;
  std::string body;
  std::shared_ptr<DocumentDerived> derived;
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

// The documents and folder files earlier calls read, by path, each with
// the stamp it had. A file is trusted only when it was read at least a
// second after its last change, so an edit within one tick of the file
// system's clock, which may leave the stamp as it was, is never missed.
class ViewCache {
 public:
  ViewCache();
  ~ViewCache();
  ViewCache(const ViewCache&) = delete;
  ViewCache& operator=(const ViewCache&) = delete;

  struct Files;
  Files& files() { return *files_; }

 private:
  std::unique_ptr<Files> files_;
};

// Reads the folder, through the cache when one is given. Fails only with
// CoreError::NotAProject (the folder as given) when zazuv.yaml cannot be
// read or does not parse.
Result<FolderView> load(const FileAccess& files, std::string_view root, ViewCache* cache = nullptr);
// True exactly when load would succeed: zazuv.yaml reads and parses.
bool is_project(const FileAccess& files, std::string_view root);

// The scene's words and characters, from the cache when it has them.
Counts scene_counts(const ViewScene& scene);
// Works out on a few threads the counts of every scene whose file the cache
// keeps without them, for a tool about to ask for them all.
void count_scenes(const FolderView& view);

// `meta` -> `beat` when it is a string.
std::optional<std::string> scene_beat(const ViewScene& scene);
// The string items of `meta` -> `plotlines`; empty when it is no list.
std::vector<std::string> scene_plotlines(const ViewScene& scene);

// Whether a listed name belongs in the view: no dot or tilde names, no
// `_folder.yaml`, no temporary files or conflict copies; files only ".md".
bool keep_entry(std::string_view name, bool is_dir);

}  // namespace zazuv::view
