#pragma once
// What the project store hands to a compile, taken under its lock: the
// outline, the document bodies and the project's facts.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/export/compile_config.hpp"
#include "core/export/compile_scope.hpp"

namespace zazuv::export_ {

struct CompileDoc {
  std::string body;  // Markdown without front matter
  std::string path;  // project-relative
};

struct CompileInput {
  std::string project_id;
  std::string title;
  std::string lang;
  std::vector<CompileEntry> entries;
  std::uint32_t left_out = 0;
  std::filesystem::path root;
  std::optional<std::string> author;
  CompileComments comments = CompileComments::drop;
  CompileSuggestions suggestions = CompileSuggestions::accept;
  std::map<std::string, CompileDoc> docs;  // by document id
};

}  // namespace zazuv::export_
