#pragma once
// Finding the hits of a query in the documents of the project store.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/search/compiled_query.hpp"
#include "core/search/search_records.hpp"

namespace zazuv {
struct BinderIndex;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::fold {
// ASCII letters and digits; beyond ASCII, Unicode letters and numbers.
bool is_word_char(char32_t c);
}  // namespace zazuv::fold

namespace zazuv::search {

// Listed hits of a search or a preview.
inline constexpr std::size_t kHitLimit = 1000;

// A hit as found: the record sent to the interface and its bytes in the
// field text, which a replacement uses.
struct Hit {
  SearchHit hit;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;
};

struct DocHits {
  std::string id;
  std::vector<Hit> hits;
};

struct FoundHits {
  std::vector<DocHits> docs;
  bool truncated = false;
};

// At most `max_hits` hits of the query in one field text, left to right,
// without overlaps; empty matches are never hits. A match the engine gives
// up on (its match or depth limit) fails with CoreError::Invalid.
Result<std::vector<Hit>> find_in_text(std::string_view text, TextScope field, const CompiledQuery& query,
                                      const std::optional<std::string>& replacement, std::size_t max_hits);

// The manuscript documents the scope covers, in binder order. An id that
// names no binder node fails with the lookup's not-found error; so does a
// collection no one has (also while the collections file does not parse).
Result<std::vector<std::string>> target_docs(const ProjectStore& store, const SearchScope& scope);

// The hits in the scope's documents, fields in the order title, synopsis,
// body; at most `limit` hits (none: no limit), `truncated` when more exist.
Result<FoundHits> find_hits(const ProjectStore& store, const SearchQuery& query,
                            const std::optional<std::string>& replacement, std::optional<std::size_t> limit);
// The same with the query compiled already (none: nothing to find), for a
// command that searches more than once.
Result<FoundHits> find_hits(const ProjectStore& store, const SearchQuery& query,
                            const std::optional<CompiledQuery>& compiled,
                            const std::optional<std::string>& replacement, std::optional<std::size_t> limit);

// The reply: each listed document with its current title and path.
SearchResults to_results(const ProjectStore& store, FoundHits found);

// The text with each hit's bytes replaced by its replacement (hits in text
// order, not overlapping; a hit without a replacement is left as it is).
std::string apply_hits(std::string_view text, const std::vector<Hit>& hits);

}  // namespace zazuv::search
