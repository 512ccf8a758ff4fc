/*
 * Works out the text a choice would put at the target and refuses one that would change whose file
 * it is. plan_resolution picks the copy's or the merged text, adapts it by conflict kind, then
 * checks the identity of the result, not of the input. It writes nothing, so it can run once as an
 * early test and again under the locks for the real text.
 */
#include "core/conflicts/resolve/plan.hpp"

#include <fmt/format.h>

#include "core/collections/collections_file.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/project/frontmatter/front_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/project/project_store.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::conflicts {
namespace {

CoreError unreadable_replacement() { return CoreError::Invalid(std::string(kReplacementUnreadable)); }

// The copy's text, with the target's id put into its front matter when the
// two ids differ.
Result<std::string> theirs_for_doc(const LoadedConflict& c, const std::string& theirs) {
  // With no target, or a target without a readable id, there is no id to carry over; the copy goes
  // on unchanged and the id check in plan_resolution decides.
  if (!c.mine) return theirs;
  auto target = frontmatter::parse(*c.mine);
  if (!target || !target->meta.id) return theirs;
  auto copy = frontmatter::parse(theirs);
  if (!copy) return fail(CoreError::Invalid(std::string(kDocUnreadable)));
  if (copy->meta.id == target->meta.id) return theirs;
  FrontMatter with_id = frontmatter::clone_front_matter(copy->meta);
  with_id.id = target->meta.id;
  // An edit of the existing block is tried first; only if that fails is the front matter rendered
  // anew before the copy's body.
  if (auto edited = frontmatter::edit_doc_meta(theirs, copy->meta, with_id)) return std::move(*edited);
  return frontmatter::render_meta(with_id) + std::string(copy->split.body);
}

// The front-matter block of the target (of the copy when the target is
// missing) before the merged text.
std::string merged_for_doc(const LoadedConflict& c, const std::string& merged) {
  // The copy can be dereferenced because plan_resolution has already refused a missing one.
  const std::string& source = c.mine ? *c.mine : *c.theirs;
  const frontmatter::FrontSplit split = frontmatter::split_lenient(source);
  if (!split.has_front_matter) return merged;
  std::string out(split.head);
  // Without this, a head that ends right after its closing line would run into the first line of
  // the merged text.
  if (!out.ends_with('\n') && !merged.empty()) out += split.newline;
  out += merged;
  return out;
}

Result<std::string> plan_folder(const LoadedConflict& c, std::string candidate) {
  const std::string_view holder = folder_of(c.info.path);
  if (research::is_research_path(holder) || codex::is_codex_path(holder)) return fail(no_safe_place());
  auto meta = binder::parse_folder_file(candidate);
  if (!meta) return fail(unreadable_replacement());
  if (meta->front.id == c.info.doc_id) return candidate;
  // A different id is refused, while a missing one is filled in below. Here doc_id must hold a
  // value, since two absent ids would have matched on the line above.
  if (meta->front.id) return fail(no_safe_place());
  meta->front.id = c.info.doc_id;
  std::string text = fmt::format("id: {}\n", *c.info.doc_id) + candidate;
  auto back = binder::parse_folder_file(text);
  // Putting a line in front keeps the rest of the file as typed, but the outcome is parsed again
  // to prove that only the id changed; if not, the whole file is rendered from the parsed data.
  if (!back || *back != *meta) text = binder::render_folder_file(*meta);
  return text;
}

}  // namespace

Result<std::optional<std::string>> plan_resolution(const ProjectStore& store, const LoadedConflict& c,
                                                   const Resolution& resolution) {
  // Comes before the other refusals, so keeping the target works even when the copy is gone or the
  // target may not be written.
  if (std::holds_alternative<Resolution::Mine>(resolution.value)) return std::optional<std::string>();
  if (!c.theirs) return fail(stale_comparison());
  if (!c.writable) return fail(no_safe_place());
  const auto* merged = std::get_if<Resolution::Merged>(&resolution.value);
  std::string text = merged ? merged->text : *c.theirs;
  switch (c.info.kind) {
    case ConflictKind::Doc: {
      text = merged ? merged_for_doc(c, text) : TRY(theirs_for_doc(c, text));
      // Catches each way to a wrong id, such as a merge whose front matter came from a target that
      // stores another one.
      if (frontmatter::read_if_markdown(c.info.path, text) != c.info.doc_id) return fail(no_safe_place());
      break;
    }
    case ConflictKind::Folder: text = TRY(plan_folder(c, std::move(text))); break;
    case ConflictKind::Project: {
      auto config = format::parse_project_config(text);
      if (!config) return fail(unreadable_replacement());
      if (config->id != store.config.id) return fail(no_safe_place());
      break;
    }
    case ConflictKind::Collections:
      if (!collections::parse_document(text)) return fail(unreadable_replacement());
      break;
    case ConflictKind::Other: break;
  }
  // Equal bytes count as nothing to write, which lets the caller skip the move.
  if (c.mine && *c.mine == text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

}  // namespace zazuv::conflicts
