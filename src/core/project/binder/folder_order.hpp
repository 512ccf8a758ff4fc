#pragma once
// Writing a folder's child order into its `_folder.yaml`. The caller holds
// the store lock.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::project {

// The folder's `order:` line edited in place (the file written whole when
// that cannot be done, or when the file is missing). Folders of the codex and
// of the research folder keep no order file: nothing is done for them.
//
// `order` is the new order as the caller worked it out from the index, and
// `changed` the one child it placed there or took out. Under the write lock
// that change is made in the order the file holds now, so the children
// another program added to it or took out of it since the index read it
// stay as that program left them.
Result<void> write_folder_order(ProjectStore& store, std::string_view folder_id,
                                const std::vector<std::string>& order, std::string_view changed);

}  // namespace zazuv::project
