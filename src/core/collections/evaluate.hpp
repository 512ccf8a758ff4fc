#pragma once
// Turning a collection into its ordered documents: a manual one by its
// items, a smart one by evaluating its query over the manuscript. The
// caller holds the store lock.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/collections/collection.hpp"
#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv {
struct ProjectStore;
struct BinderIndex;
}  // namespace zazuv

namespace zazuv::collections {

// A codex entry's id to its title followed by its aliases.
using CodexNames = std::map<std::string, std::vector<std::string>, std::less<>>;

// The front-matter filters of a query, values trimmed and lower-cased;
// keys without values and "mentions" left out.
struct FrontFilters {
  std::map<std::string, std::vector<std::string>> values;
  bool needs_codex_names() const;
};

FrontFilters front_filters(const SmartQuery& query);
// Every filter holds for the document's front matter.
bool filters_hold(const FrontMatter& front, const FrontFilters& filters, const CodexNames& names);

Result<std::vector<std::string>> evaluate_query(const ProjectStore& store, const SmartQuery& query);
std::vector<std::string> manual_doc_ids(const BinderIndex& index, const std::vector<std::string>& items);
// NotFound with the id when no collection has it (also while the file does
// not parse).
Result<std::vector<std::string>> collection_doc_ids(const ProjectStore& store, std::string_view id);

}  // namespace zazuv::collections
