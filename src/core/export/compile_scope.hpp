#pragma once
// What a compile takes from the binder: the book's outline of parts and
// chapters, each chapter a list of documents, and how many documents were
// left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/export/compile_config.hpp"
#include "core/project/records/binder_node.hpp"

namespace zazuv::export_ {

struct CompileGroup {
  std::vector<std::string> ids;
  std::optional<std::string> title;
  bool operator==(const CompileGroup&) const = default;
};

struct CompileEntry {
  bool is_part = false;
  std::string title;                  // a part's title
  std::vector<CompileGroup> chapters;  // a part's chapters; one group for a chapter
  bool operator==(const CompileEntry&) const = default;
};

struct ResolvedScope {
  std::vector<CompileEntry> entries;
  std::uint32_t left_out = 0;
  bool operator==(const ResolvedScope&) const = default;
};

// A document stays out when its `compile` is false or its type is "vn".
bool is_left_out(const BinderNode& node);
std::uint32_t count_documents(const BinderNode& node);

// `collection_ids`: for a collection scope, the collection's documents, or
// none when no collection has the id.
Result<ResolvedScope> resolve_compile_scope(const BinderNode& manuscript, const CompileScope& scope,
                                            const std::optional<std::vector<std::string>>& collection_ids);

// The documents of all groups in reading order.
std::vector<std::string> collect_leaf_units(const std::vector<CompileEntry>& entries);

}  // namespace zazuv::export_
