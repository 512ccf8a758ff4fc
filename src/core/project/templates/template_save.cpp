/*
 * Builds a template out of an existing document and stores it as a new file in the templates
 * folder. save_locked reads the source from disk, filters its front matter through kept_blocks,
 * puts a fresh header before it and parses the result as a check. Only then does it lock the
 * folder, seed it, pick a free name and write. save_template hands this step to
 * binder::run_locked_op together with a second one that lists the templates for the answer.
 */
#include "core/project/templates/template_save.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/naming.hpp"
#include "core/project/binder/binder_op.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/project_files.hpp"
#include "core/project/templates/template_store.hpp"

namespace zazuv::templates {

namespace {

// title, template_for and template_kind are written anew by save_locked, so a kept copy would give
// the key twice.
constexpr std::string_view kDroppedKeys[] = {"id", "title", "trashed_from", "template_for", "template_kind"};
// Dropped for codex entries alone; a scene that happens to have a `kind` key keeps it.
constexpr std::string_view kDroppedCodexKeys[] = {"kind", "aliases", "name", "family"};

bool is_key_line(std::string_view line) {
  return !line.empty() && line.front() != ' ' && line.front() != '\t' && line.front() != '#' && line.front() != '-';
}

bool is_dropped(std::string_view key, bool codex_entry) {
  const auto in = [&](const auto& list) { return std::ranges::find(list, key) != std::ranges::end(list); };
  return in(kDroppedKeys) || (codex_entry && in(kDroppedCodexKeys));
}

// The front-matter text block by block, without the blocks of the dropped
// keys; comments and layout of the kept blocks stay as they are.
std::string kept_blocks(std::string_view yaml, bool codex_entry) {
  // For a codex entry, "tags:", "  - a", "aliases:", "  - b" keeps the first two lines: `aliases`
  // turns keep off, and the indented line after it follows suit.
  std::string out;
  bool keep = true;  // the lines before the first key line are kept
  std::size_t at = 0;
  while (at < yaml.size()) {
    std::size_t end = yaml.find('\n', at);
    // The line includes its own ending, so kept lines are copied byte for byte.
    end = end == std::string_view::npos ? yaml.size() : end + 1;
    const std::string_view line = yaml.substr(at, end - at);
    // Blank lines must not count as keys. Their key would be empty and so not dropped, which would
    // turn keep on again in the middle of a dropped block.
    if (is_key_line(line) && line != "\n" && line != "\r\n") keep = !is_dropped(line_key(line), codex_entry);
    if (keep) out += line;
    at = end;
  }
  return out;
}

struct TemplateKind {
  std::string word = "scene";
  std::optional<std::string> slug;
  bool codex_entry = false;
};

TemplateKind kind_of(const IndexEntry& node, const DocEntry& doc) {
  std::optional<kinds::Kind> kind = kinds::kind_of_path(node.path);
  // When the path gives no kind, the place a trashed document came from can still tell it.
  if (!kind && doc.front.trashed_from) kind = kinds::parse_kind_id(*doc.front.trashed_from);
  if (!kind) return {};
  if (kind->builtin) return {std::string(codex::kind_word(*kind->builtin)), std::nullopt, true};
  return {"custom", kind->slug, true};
}

Result<bool> save_locked(ProjectStore& store, std::string_view source_id, std::string_view raw_title) {
  const std::string title = TRY(project::require_title(raw_title));
  const IndexEntry* node = TRY(store::node_by_id(store.index, source_id));
  const DocEntry* doc = TRY(binder::require_document(*node));
  const TemplateKind kind = kind_of(*node, *doc);
  const auto bytes = TRY(project::read_optional(store.files, node->path));
  // The index can still list a document whose file is gone.
  if (!bytes) return fail(CoreError::NotFoundPath(node->path));
  const auto split = frontmatter::split_lenient(*bytes);
  // The header uses the source's own newline, so the copy doesn't mix line endings.
  const std::string_view nl = split.newline;

  std::string kept = kept_blocks(split.yaml, kind.codex_entry);
  // The closing "---" follows directly and needs a line of its own.
  if (!kept.empty() && !kept.ends_with('\n')) kept += nl;
  // The title is free text, so the YAML writer forms the line; its line end is removed below in
  // favour of nl.
  std::string title_line = codex::to_yaml_text("title", yaml::Value::of_text(title));
  while (!title_line.empty() && (title_line.back() == '\n' || title_line.back() == '\r')) title_line.pop_back();
  std::string header = title_line + std::string(nl) + fmt::format("template_for: {}{}", kind.word, nl);
  if (kind.slug) header += fmt::format("template_kind: {}{}", *kind.slug, nl);
  const std::string text = fmt::format("---{}{}{}---{}{}", nl, header, kept, nl, split.body);
  // Checked before the lock and the write, so a source that can't be copied leaves the folder
  // untouched.
  if (!frontmatter::parse(text)) {
    return fail(CoreError::Invalid(fmt::format("{}: its frontmatter can't be copied", node->path)));
  }

  // From the listing to the file moved in: another program saving a
  // template of the same title meanwhile takes the next free name instead
  // of this one, and a file that appears there from elsewhere is never
  // replaced.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, "templates"));
  // Once the folder exists, scan_templates_dir no longer offers the built-in sheets, so they are
  // written before the first saved template. The seeding takes the same folder lock again while
  // this one is held.
  TRY(seed_builtin_templates(store));
  // Listed after seeding, so the names of the seeded sheets count as taken.
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, "templates"));
  const std::string name = naming::unique_name(naming::title_stem(title), ".md", names);
  TRY(project::write_new_file(store.files, "templates/" + name, text));
  return true;
}

}  // namespace

Result<std::vector<TemplateInfo>> save_template(ProjectHandle& project, std::string_view source_id,
                                                std::string_view title) {
  return binder::run_locked_op(
      project, [&](ProjectStore& store) { return save_locked(store, source_id, title); },
      [](ProjectStore& store, bool) { return list_templates(store); });
}

}  // namespace zazuv::templates
