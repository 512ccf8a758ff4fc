#pragma once
// The walk state of one reconcile: the nodes found, by position.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/project/binder/binder_index.hpp"
#include "core/project/project_files.hpp"

namespace zazuv::reconcile {

class ReadAhead;

struct WalkFolder {
  std::optional<FolderMeta> record;  // none: no folder file
  std::string file_text;
};

struct WalkDoc {
  FrontMatter front;
  std::string head;
  std::string yaml;
  std::string body;
  std::optional<DocEntry> kept;  // the last good version, for a fallback
  std::optional<project::BodyMeasure> measure;  // the body's, when worked out with the read
};

struct WalkNode {
  std::optional<std::size_t> parent;
  std::string path;
  std::vector<std::size_t> children;
  std::variant<WalkFolder, WalkDoc> part;
  bool in_trash = false;
  bool fallback = false;
  // The research folder and the codex kinds: a fixed id and title, and no
  // folder file of their own.
  std::optional<std::string> fixed_id;
  std::string fixed_title;
};

struct Walk {
  ProjectFiles& files;
  std::filesystem::file_time_type now;
  bool first_load = true;
  std::unordered_map<std::string, const IndexEntry*> previous_by_path;
  std::unordered_map<std::string, std::string> previous_path_by_id;
  std::vector<WalkNode> nodes;
  bool incomplete = false;
  ReadAhead* ahead = nullptr;  // reads the documents; none: each is read where it is met
  bool tree_ahead = false;     // the manuscript's and the trash's documents were handed over before the walk
  const project::FolderListings* listings = nullptr;  // folders listed just before, read only
  bool deep_warned = false;                           // a folder too deep was warned of
  // What the walk has to say, said once the walk is kept: one made again
  // under the write lock says nothing of the first.
  std::vector<std::string> warnings;
};

// Ids, orders and the finished index (the second half of the reconcile).
BinderIndex settle(Walk& walk, std::size_t manuscript, const std::vector<std::size_t>& trashed);

}  // namespace zazuv::reconcile
