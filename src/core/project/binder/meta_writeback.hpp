#pragma once
// Writing one changed field of a node's metadata back to its file: the
// document's front matter or the folder's `_folder.yaml`, edited in place
// where the editor can, written whole (with a warning) where it cannot, and
// not written at all when the record does not change. The index is left to
// the caller.

#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::binder {

// What to do with a folder whose `_folder.yaml` is missing while the first
// sync is pending: refuse with the busy message (a rename), or skip the
// write (trashing and restoring).
enum class WhileFirstSync { refuse, skip };

Result<void> write_meta_change(ProjectStore& store, std::string_view id,
                               const std::function<void(FrontMatter&)>& change, WhileFirstSync first_sync);

}  // namespace zazuv::binder
