/*
 * Carries the assistant's changes from a read document to a checked write and a version. Placing
 * and unmarking follow one path: read the body with its hash, compute a new body in memory, then
 * hand both to the project's write functions, so a failure before that point leaves the documents
 * as they were. Resolving and committing pass straight through to the project and history code.
 */
#include "core/ai/place/ai_edits.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/ai/place/place.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/documents/batch_writes.hpp"
#include "core/project/documents/doc_io.hpp"
#include "core/project/hooks/history_hooks.hpp"

namespace zazuv::place {
namespace {

project::CommitRequest ai_commit_request(std::string_view title) {
  return project::CommitRequest{std::string(project::kAiVersionKind), std::string(title)};
}

const BinderNode* find_in_tree(const BinderTree& tree, std::string_view id) {
  // The manuscript is searched before the trash; null means that neither holds the id.
  if (const BinderNode* n = binder::find_node(tree.manuscript, id)) return n;
  for (const BinderNode& t : tree.trash) {
    if (const BinderNode* n = binder::find_node(t, id)) return n;
  }
  return nullptr;
}

// The document itself, or the documents below a folder, depth first.
void collect_tree_doc_ids(const BinderNode& node, std::vector<std::string>& out) {
  if (node.kind == NodeKind::doc) {
    out.push_back(node.id);
    return;
  }
  for (const BinderNode& child : node.children) collect_tree_doc_ids(child, out);
}

}  // namespace

Result<AiPlaced> place_ai_items(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                const std::vector<AiPlaceItem>& items, std::string_view title,
                                std::optional<AiRange> range) {
  DocRead doc = TRY(project::read_doc_reply(handle, id));
  // The suggestions and the range refer to the text behind base_hash, so another hash ends the
  // call before anything is placed.
  if (doc.hash != base_hash) return std::unexpected(CoreError::Conflict(std::string(id)));
  place::Placed placed = place::place_items(doc.body, items, range);
  AiPlaced out;
  bool any = false;
  for (std::size_t i = 0; i < placed.outcomes.size(); ++i) {
    // Outcomes come in item order, so the index ties each one to the caller's item.
    out.items.push_back({static_cast<std::uint32_t>(i), placed.outcomes[i]});
    any = any || placed.outcomes[i] == AiPlaceOutcome::placed;
  }
  // With nothing placed the reply carries the outcomes alone, without a change or version.
  if (!any) return out;
  project::SingleOutcome written =
      TRY(project::apply_doc_write(handle, project::PlannedWrite{std::string(id), std::string(base_hash),
                                                                 std::move(placed.text)},
                                   ai_commit_request(title)));
  out.change = std::move(written.change);
  out.version = std::move(written.committed);
  return out;
}

Result<AiResolved> resolve_ai_body(ProjectHandle& handle, std::string_view id, std::string_view base_hash,
                                   std::string_view body, bool accepted, std::string_view title) {
  project::SingleOutcome written = TRY(project::ai_resolve(handle, id, base_hash, body, accepted, title));
  return AiResolved{std::move(written.change), std::move(written.committed)};
}

Result<std::optional<Version>> commit_titled(ProjectHandle& handle, std::optional<std::string_view> origin,
                                             std::string_view title) {
  // The lock is held until the commit below has returned.
  std::unique_lock history = history::lock_history(handle);
  return history::commit_after_success(handle, origin, title);
}

Result<std::optional<Version>> commit_ai_version(ProjectHandle& handle, std::string_view title) {
  return commit_titled(handle, project::kAiVersionKind, title);
}

Result<AiUnmarked> unmark_ai_notes(ProjectHandle& handle, const std::vector<std::string>& ids,
                                   std::string_view title) {
  std::vector<std::string> doc_ids;
  {
    const BinderTree tree = binder::tree_locked(handle);
    for (const std::string& id : ids) {
      const BinderNode* node = find_in_tree(tree, id);
      if (!node) return std::unexpected(CoreError::NotFound(id));
      collect_tree_doc_ids(*node, doc_ids);
    }
  }
  std::unordered_set<std::string> seen;
  std::vector<project::PlannedWrite> writes;
  AiUnmarked out;
  for (const std::string& id : doc_ids) {
    // A folder and a document inside it may both be named. The first mention wins, so no document
    // is planned twice against the same base hash.
    if (!seen.insert(id).second) continue;
    DocRead doc = TRY(project::read_doc_reply(handle, id));
    place::Stripped stripped = place::strip_ai_comments(doc.body);
    if (stripped.removed == 0) continue;
    out.removed += stripped.removed;
    // The hash just read becomes the base of the write, since the caller gives none here.
    writes.push_back({id, std::move(doc.hash), std::move(stripped.text)});
  }
  if (writes.empty()) return out;
  // The documents go out as one batch, which yields a single version for all of them.
  project::BatchOutcome batch = TRY(project::apply_doc_writes(handle, writes, ai_commit_request(title)));
  out.changes = std::move(batch.changes);
  out.version = std::move(batch.committed);
  return out;
}

}  // namespace zazuv::place
