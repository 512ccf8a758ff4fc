#include "core/search/replace_apply.hpp"

#include <set>
#include <tuple>

#include "core/project/watch/catch_up.hpp"
#include "core/project/binder/binder_tree.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "core/project/documents/replace_meta.hpp"
#include "core/search/find_hits.hpp"

namespace zazuv::search {
namespace {

using RefKey = std::tuple<std::string, TextScope, std::uint32_t, std::uint32_t>;

// The ticked hits that still match, per document (every hit when no list
// was ticked).
struct Plan {
  std::vector<DocHits> docs;
  std::uint32_t replaced = 0;
  std::uint32_t skipped = 0;
};

Result<Plan> plan_replace(ProjectStore& store, const SearchQuery& query, const std::optional<CompiledQuery>& compiled,
                          const std::string& replacement, const std::optional<std::set<RefKey>>& ticked) {
  for (const std::string& id : TRY(target_docs(store, query.scope))) TRY(project::load_doc(store, id));
  FoundHits found = TRY(find_hits(store, query, compiled, replacement, std::nullopt));
  Plan plan;
  std::size_t kept = 0;
  for (DocHits& doc : found.docs) {
    if (ticked) {
      std::erase_if(doc.hits, [&](const Hit& h) {
        return !ticked->contains(RefKey{doc.id, h.hit.field, h.hit.start, h.hit.end});
      });
    }
    kept += doc.hits.size();
    if (!doc.hits.empty()) plan.docs.push_back(std::move(doc));
  }
  plan.replaced = static_cast<std::uint32_t>(kept);
  if (ticked) plan.skipped = ticked->size() > kept ? static_cast<std::uint32_t>(ticked->size() - kept) : 0;
  return plan;
}

std::vector<Hit> hits_in(const std::vector<Hit>& hits, TextScope field) {
  std::vector<Hit> out;
  for (const Hit& h : hits) {
    if (h.hit.field == field) out.push_back(h);
  }
  return out;
}

// What a busy write lock names: the first document the plan writes.
std::string first_path(const ProjectStore& store, const Plan& plan) {
  if (plan.docs.empty()) return {};
  auto found = store.index.entries.find(plan.docs.front().id);
  return found == store.index.entries.end() ? std::string() : found->second.path;
}

// A title or synopsis: that one key of the front matter, then the entry read
// back from disk.
Result<void> replace_meta_field(ProjectStore& store, const std::string& id, TextScope field, const std::string& text) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  const std::string path = entry->path;
  const auto key = field == TextScope::title ? replace::MetaField::title : replace::MetaField::synopsis;
  TRY(replace::apply_in_document(store, id, path, text, key));
  return project::load_doc(store, id);
}

// Writes one document's fields in the order title, synopsis, body.
Result<void> write_doc_hits(ProjectStore& store, const DocHits& doc, std::vector<DocChange>& changed) {
  for (const TextScope field : {TextScope::title, TextScope::synopsis, TextScope::body}) {
    const std::vector<Hit> hits = hits_in(doc.hits, field);
    if (hits.empty()) continue;
    const IndexEntry* entry = TRY(store::node_by_id(store.index, doc.id));
    const DocEntry* d = TRY(binder::require_document(*entry));
    if (field == TextScope::body) {
      const std::string body = apply_hits(d->body, hits);
      const std::optional<DocChange> change = TRY(project::replace_body(store, doc.id, body));
      if (change) changed.push_back(*change);
    } else {
      const std::string old_text = field == TextScope::title ? binder::node_title(*entry) : d->front.synopsis.value_or("");
      TRY(replace_meta_field(store, doc.id, field, apply_hits(old_text, hits)));
    }
  }
  return {};
}

// The codex mentions of the written documents brought up to date and the
// pending project events sent, after the store lock is released.
void refresh_and_emit(ProjectHandle& handle, std::uint64_t codex_generation, const std::vector<std::string>& ids) {
  StoreGuard store = project::lock_store_via_handle(handle);
  if (store->codex.generation == codex_generation) {
    for (const std::string& id : ids) codex::update_doc_mentions(*store, id);
  } else {
    codex::rebuild_mention_index(*store, true);
  }
  const std::vector<ProjectEvent> events = project::take_pending_events(*store);
  store.unlock();
  project::emit_events(handle, events);
}

Result<ReplaceResult> apply_under_history(ProjectHandle& handle, const SearchQuery& query,
                                          const std::string& replacement,
                                          const std::optional<std::set<RefKey>>& ticked,
                                          std::vector<std::string>& touched) {
  const std::optional<CompiledQuery> compiled = TRY(compile_query(query));
  std::unique_lock<std::mutex> history = history::lock_history(handle);
  ReplaceResult result;
  Plan first_plan;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    first_plan = TRY(plan_replace(*store, query, compiled, replacement, ticked));
    if (first_plan.docs.empty()) {
      result.skipped = first_plan.skipped;
      result.tree = store::binder_tree(store->index);
      return result;
    }
  }
  // Made before the write lock is taken, never under it.
  result.checkpoint = TRY(history::checkpoint_if_open(handle, CheckpointReason::before_replace));
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    // From the plan's reads to the last rename: the plan is made again from
    // the texts on disk now (they may have changed since the first plan, in
    // this program or another), and another program's write lands wholly
    // before those reads or after the last write, never in between, where
    // it would be put back to the text read.
    // Planned from an index caught up with what other programs moved.
    const project::WriteLock lock = TRY(project::lock_binder(*store, first_path(*store, first_plan)));
    const Plan plan = TRY(plan_replace(*store, query, compiled, replacement, ticked));
    result.replaced = plan.replaced;
    result.skipped = plan.skipped;
    for (const DocHits& doc : plan.docs) {
      touched.push_back(doc.id);
      TRY(write_doc_hits(*store, doc, result.changed));
    }
  }
  result.version = TRY(history::commit_kind_if_open(handle, VersionKind::replace, query.text + " → " + replacement));
  history.unlock();
  result.tree = binder::tree_locked(handle);
  return result;
}

}  // namespace

Result<ReplaceResult> replace_apply(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement,
                                    const std::vector<HitRef>& hits) {
  return replace_apply(handle, query, replacement, std::optional<std::vector<HitRef>>(hits));
}

Result<ReplaceResult> replace_apply(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement,
                                    const std::optional<std::vector<HitRef>>& hits) {
  std::optional<std::set<RefKey>> ticked;
  if (hits) {
    ticked.emplace();
    for (const HitRef& h : *hits) ticked->emplace(h.doc, h.field, h.start, h.end);
  }
  std::uint64_t generation = 0;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    generation = store->codex.generation;
  }
  std::vector<std::string> touched;
  Result<ReplaceResult> result = apply_under_history(handle, query, replacement, ticked, touched);
  refresh_and_emit(handle, generation, touched);
  return result;
}

}  // namespace zazuv::search
