#pragma once
// The project-wide search and the replacement preview, run on a copy of the
// project handle without the application state lock.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "core/search/search_records.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::search {

// The first 1,000 hits, under the store lock; every `replacement` is none.
Result<SearchResults> run_search(ProjectHandle& handle, const SearchQuery& query);
// The same, each hit with the text that would replace it.
Result<SearchResults> replace_preview(ProjectHandle& handle, const SearchQuery& query, const std::string& replacement);

}  // namespace zazuv::search
