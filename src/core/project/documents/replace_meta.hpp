#pragma once
// Writing a title or synopsis changed by search and replace back into a
// node's metadata file. The caller holds the store lock and rescans what it
// changed.

#include <string_view>

#include "base/error.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::replace {

enum class MetaField { title, synopsis };

Result<void> apply_in_document(ProjectStore& store, std::string_view id, std::string_view path,
                               std::string_view text, MetaField field);

}  // namespace zazuv::replace
