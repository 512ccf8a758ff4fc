#pragma once
// Templates in the project folder: the `templates` folder seeded with the
// built-in sheets, listed, and a template looked up by its id.

#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/templates/template.hpp"

namespace zazuv {
struct ProjectStore;
struct ProjectHandle;
}  // namespace zazuv

namespace zazuv::templates {

// `templates` exists and is a folder; stat failures pass through.
Result<bool> has_templates_dir(ProjectStore& store);
// Writes the four built-in sheets into a new `templates` folder; does
// nothing when the folder exists. Stops at the first failing write.
Result<void> seed_builtin_templates(ProjectStore& store);
// None for a file that is missing or does not parse; other read failures
// pass through.
Result<std::optional<Template>> read_template_file(ProjectStore& store, std::string_view path);
// The folder's templates, or the built-in ones while there is no folder;
// sorted.
Result<std::vector<Template>> scan_templates_dir(ProjectStore& store);
Result<std::vector<TemplateInfo>> list_templates(ProjectStore& store);
// Locks the store and lists.
Result<std::vector<TemplateInfo>> list_locked(ProjectHandle& project);
// NotFound "template {id}" for an unknown id, a missing file or one that does
// not parse; read failures pass through.
Result<Template> resolve_template(ProjectStore& store, std::string_view id);

}  // namespace zazuv::templates
