#pragma once
// What creating a document asks of the templates: a template looked up by
// id, and its placeholders filled. Until the templates are listed, seeded
// and written, only this much is here: a "builtin:" id names a codex kind
// sheet (so it is never a scene template), any other id is a file directly
// in `templates/`.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/front_matter.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::templates {

struct TemplateDoc {
  std::string id;
  bool for_scene = true;  // false: made for a codex kind
  FrontMatter front;
  std::string body;
};

// "templates/" and a name ending in ".md", with no '/' or '\' and not
// beginning with '.'.
bool is_template_path(std::string_view id);
// NotFound "template {id}" for an unknown id, a missing file or one that does
// not parse; read failures pass through.
Result<TemplateDoc> resolve_template(ProjectStore& store, std::string_view id);
// One pass from the left: "{{title}}" and "{{date}}" replaced, inserted text
// never scanned again, any other "{{" copied.
std::string fill_placeholders(std::string_view text, std::string_view title, std::string_view date);

}  // namespace zazuv::templates
