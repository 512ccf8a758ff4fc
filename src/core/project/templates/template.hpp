#pragma once
// Templates as texts: the template record, reading one from a file's bytes,
// the four built-in sheets in English and Indonesian, and filling in the
// placeholders of a new document.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_matter.hpp"
#include "core/project/records/template_info.hpp"

namespace zazuv::templates {

// What a template is for; the order is the listing order.
enum class TemplateFor { scene, character, place, item, lore, custom };

struct Template {
  std::string id;  // "builtin:<kind>" or the project-relative path
  std::string title;
  TemplateFor target = TemplateFor::scene;
  std::optional<std::string> custom_kind;  // set exactly when the target is custom
  bool builtin = false;
  std::vector<std::string> fields;    // the keys of `meta`, in file order
  std::vector<std::string> headings;  // the body's headings, in order
  FrontMatter front;
  std::vector<std::string> top_keys;  // the front matter's top-level keys as they stand
  std::string body;
};

std::string_view target_word(TemplateFor target);

// "templates/" and a name ending in ".md", with no '/' or '\' and not
// beginning with '.'.
bool is_template_path(std::string_view id);

// The built-in text of a kind; Indonesian exactly when the language is "id".
std::string builtin_template(std::string_view lang, CodexKind kind);
// The record of a built-in template, id "builtin:<kind>".
Template builtin_info(std::string_view lang, CodexKind kind);

// The front matter's `template_for`: a built-in kind word, or custom when
// `template_kind` holds a valid slug; anything else is scene.
TemplateFor template_for(const FrontMatter& front);
// A valid custom kind slug in `template_kind`.
std::optional<std::string> template_kind(const FrontMatter& front);
// The key of a top-level front-matter line: the text before its first ':'
// (the whole line without one), trimmed, surrounding quotes removed.
std::string line_key(std::string_view line);
// ATX headings outside fenced code, in order.
std::vector<std::string> headings(std::string_view body);

// The record read from a file's bytes; the error text when its front matter
// does not read or its body is not valid UTF-8.
std::expected<Template, std::string> parse_template(std::string_view id, bool builtin,
                                                    std::string_view fallback_title, std::string_view bytes);

// By target, then title lower-cased, then title, then id.
void sort_templates(std::vector<Template>& list);
TemplateInfo info_of(const Template& t);

// One pass from the left: "{{title}}" and "{{date}}" replaced, inserted text
// never scanned again, any other "{{" copied.
std::string fill_placeholders(std::string_view text, std::string_view title, std::string_view date);

}  // namespace zazuv::templates
