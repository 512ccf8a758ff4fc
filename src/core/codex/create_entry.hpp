#pragma once

#include <functional>
// Creating codex entries: a new document in its kind's folder with the
// entry's front matter and a body from a template.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/codex/codex_json.hpp"
#include "core/names/name_records.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/project/templates/template.hpp"

namespace zazuv::codex {

struct NewEntry {
  kinds::Kind kind;  // resolved
  std::string title;
  std::vector<Alias> aliases;
  // None: the kind's template is chosen; the empty text: no template;
  // otherwise a template id.
  std::optional<std::string> template_id;
  std::optional<EntryName> name;  // a structured name to store
  std::vector<FamilyLink> family;
  std::optional<std::string> id;  // none draws a new one
};

// Each text trimmed; Invalid "an alias is blank" when one is left empty.
Result<std::vector<Alias>> check_aliases(std::vector<Alias> aliases);
// The template is for the custom kind with exactly this slug.
bool template_fits_custom_kind(const kinds::Kind& kind, const templates::Template& t);
// Makes the folder and its parents when it is missing.
Result<void> ensure_kind_folder(ProjectStore& store, std::string_view folder);
// Writes the entry's file and files it into the index; the store is locked.
// Gives the new id. `settle`, when given, runs once the entry is in the index
// and has run when this succeeds; it may run while the file is still being
// flushed, in which case a failure afterwards reads the project again.
Result<std::string> create_entry(ProjectStore& store, const NewEntry& entry,
                                 const std::function<void(ProjectStore&)>& settle = {});
// `codex_create`: the kind checked, the entry created, the codex rebuilt and
// the events delivered after the lock is released.
Result<CodexCreated> create_entry_op(ProjectHandle& handle, CodexKind kind, std::optional<std::string> custom_kind,
                                     std::string_view title, std::vector<Alias> aliases,
                                     std::optional<std::string> template_id);
// `codex_from_name`: a character titled by the name's display, its other
// names as aliases and the name stored with it, in the frame of
// `codex_create`.
Result<CodexCreated> create_from_name_op(ProjectHandle& handle, const GeneratedName& name);
// `codex_list`: a copy of the entries the store holds.
std::vector<CodexEntry> list_entries(ProjectHandle& handle);
// `codex_patterns`: the matcher's name patterns.
std::vector<CodexPattern> list_patterns(ProjectHandle& handle);

}  // namespace zazuv::codex
