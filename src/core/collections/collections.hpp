#pragma once
// The collection commands. Each holds the store lock for its whole run, so
// reading, changing and writing "collections.yaml" happen in one hold.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/collections/collection.hpp"

namespace zazuv {
struct ProjectHandle;
struct ProjectStore;
}  // namespace zazuv

namespace zazuv::collections {

Result<std::vector<Collection>> list_collections(ProjectHandle& handle);
Result<CollectionSaved> save_collection(ProjectHandle& handle, const Collection& collection);
Result<std::vector<Collection>> delete_collection(ProjectHandle& handle, std::string_view id);
Result<std::vector<std::string>> eval_collection(ProjectHandle& handle, std::string_view id);
Result<std::vector<std::string>> preview_query(ProjectHandle& handle, const SmartQuery& query);

// The same work on a store the caller has locked.
Result<CollectionSaved> save_in_store(ProjectStore& store, const Collection& collection);
Result<std::vector<Collection>> delete_in_store(ProjectStore& store, std::string_view id);

}  // namespace zazuv::collections
