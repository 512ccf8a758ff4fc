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
Result<void> write_folder_order(ProjectStore& store, std::string_view folder_id,
                                const std::vector<std::string>& order);

}  // namespace zazuv::project
