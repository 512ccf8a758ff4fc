#pragma once
// The names shortlist of a project, `.zazuv/names-shortlist.yaml`: read,
// replaced whole, or one name toggled with the smallest edit. The writer's
// comments and the entries the program cannot read are kept.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/names/name_records.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::names {

// "" when the file is missing; invalid UTF-8 reads as U+FFFD.
Result<std::string> read_shortlist_text(const ProjectFiles& files);
// Creates `.zazuv` when needed; the write is atomic.
Result<void> write_shortlist_file(ProjectFiles& files, std::string_view text);
// Replaces the names, keeping the leading comments and the entries that
// hold no name; the reply is the given list.
Result<std::vector<GeneratedName>> save_shortlist(ProjectFiles& files, const std::vector<GeneratedName>& names);
Result<std::vector<GeneratedName>> toggle_in_files(ProjectFiles& files, const GeneratedName& name, bool on);

// The command cores: each holds the store lock for its whole run.
Result<std::vector<GeneratedName>> shortlist(ProjectHandle& handle);
Result<std::vector<GeneratedName>> set_shortlist(ProjectHandle& handle, const std::vector<GeneratedName>& names);
Result<std::vector<GeneratedName>> toggle_shortlist(ProjectHandle& handle, const GeneratedName& name, bool on);

}  // namespace zazuv::names
