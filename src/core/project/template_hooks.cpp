/*
 * Resolves a template id to its front matter and body, and fills placeholders in a text. A
 * built-in id needs no file and yields a document with only its id and scene flag set; other ids
 * must name a file directly in the templates folder. An unknown id, a missing file and one that
 * does not parse all give the same not-found error.
 */
#include "core/project/template_hooks.hpp"

#include <array>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/project/codex_kind.hpp"
#include "core/project/front_parse.hpp"
#include "core/project/index_records.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::templates {

namespace {

constexpr std::array<std::string_view, 4> kKindWords = {"character", "place", "item", "lore"};

bool is_kind_word(std::string_view word) {
  for (std::string_view w : kKindWords) {
    if (w == word) return true;
  }
  return false;
}

CoreError not_found(std::string_view id) { return CoreError::NotFound(fmt::format("template {}", id)); }

// Scene unless `template_for` names a built-in kind, or `custom` with a
// valid slug in `template_kind`.
bool is_for_scene(const FrontMatter& fm) {
  const auto target = records::extra_text(fm, "template_for");
  if (!target) return true;
  if (is_kind_word(*target)) return false;
  if (*target != "custom") return true;
  const auto slug = records::extra_text(fm, "template_kind");
  return !(slug && codex::is_valid_kind_slug(*slug));
}

}  // namespace

bool is_template_path(std::string_view id) {
  constexpr std::string_view prefix = "templates/";
  if (!id.starts_with(prefix)) return false;
  const std::string_view name = id.substr(prefix.size());
  // The name must be a single component that does not begin with a dot: "templates/letter.md"
  // passes, "templates/old/letter.md" and "templates/.md" do not.
  return name.ends_with(".md") && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

Result<TemplateDoc> resolve_template(ProjectStore& store, std::string_view id) {
  constexpr std::string_view builtin = "builtin:";
  if (id.starts_with(builtin)) {
    if (!is_kind_word(id.substr(builtin.size()))) return fail(not_found(id));
    TemplateDoc doc;
    doc.id = std::string(id);
    doc.for_scene = false;
    return doc;
  }
  if (!is_template_path(id)) return fail(not_found(id));
  const auto bytes = TRY(project::read_optional(store.files, id));
  if (!bytes) return fail(not_found(id));
  auto parsed = frontmatter::parse(*bytes);
  if (!parsed || !unicode::is_valid_utf8(parsed->split.body)) return fail(not_found(id));
  TemplateDoc doc;
  doc.id = std::string(id);
  // Must come before the next line, which moves the front matter away.
  doc.for_scene = is_for_scene(parsed->meta);
  doc.front = std::move(parsed->meta);
  doc.body = std::string(parsed->split.body);
  return doc;
}

std::string fill_placeholders(std::string_view text, std::string_view title, std::string_view date) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string_view rest = text.substr(open);
    if (rest.starts_with("{{title}}")) {
      // The inserted text is not scanned again, so a title that itself reads "{{date}}" stays as
      // typed.
      out.append(title);
      at = open + 9;
    } else if (rest.starts_with("{{date}}")) {
      out.append(date);
      at = open + 8;
    } else {
      // Only the braces are copied and the scan resumes behind them, so an unknown "{{name}}"
      // comes out unchanged and a placeholder further on is still found.
      out.append("{{");
      at = open + 2;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace zazuv::templates
