#pragma once
// Saving a document as a new template in the project's `templates` folder.

#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/templates/template.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::templates {

// Writes the document's front matter (less its identity and codex keys) and
// body as "templates/<title stem>.md" and answers the new list. The title is
// trimmed and must not be empty; the node must be a document.
Result<std::vector<TemplateInfo>> save_template(ProjectHandle& project, std::string_view source_id,
                                                std::string_view title);

}  // namespace zazuv::templates
