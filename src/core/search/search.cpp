/*
 * Search and preview share one path and differ only in whether a replacement text is passed along.
 */
#include "core/search/search.hpp"

#include "core/project/project_store.hpp"
#include "core/search/find_hits.hpp"

namespace zazuv::search {
namespace {

Result<SearchResults> search_locked(ProjectHandle& handle, const SearchQuery& query,
                                    const std::optional<std::string>& replacement) {
  // Held until the reply is built, so titles and paths come from the same store state as the hits.
  const StoreGuard store = project::lock_store_via_handle(handle);
  FoundHits found = TRY(find_hits(*store, query, replacement, kHitLimit));
  return to_results(*store, std::move(found));
}

}  // namespace

Result<SearchResults> run_search(ProjectHandle& handle, const SearchQuery& query) {
  return search_locked(handle, query, std::nullopt);
}

Result<SearchResults> replace_preview(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement) {
  return search_locked(handle, query, replacement);
}

}  // namespace zazuv::search
