#pragma once
// The leftovers of writes that never finished: temporary files, and the
// folders that a new binder folder is built in before it is moved to its
// own name. A leftover is one older than kOrphanSeconds; a younger one may be
// another process's write in flight and is left alone.

#include <filesystem>
#include <string_view>

#include "core/project/project_files.hpp"

namespace zazuv::reconcile {

// Removes a temporary file of `folder`'s listing that is a leftover, with a
// warning either way. True when it was removed.
bool remove_orphan_file(ProjectFiles& files, std::string_view folder, const DirEntry& e,
                        std::filesystem::file_time_type now);

// The open's sweep, over the folders it has just listed (each listing left
// as the disk then is) and the program's own ".zazuv" folder: leftover
// temporary files are removed, and a leftover new folder of the manuscript
// or the trash, with whatever was put in it, is moved to a free name made
// from its own, never removed.
void sweep_at_open(ProjectFiles& files, std::filesystem::file_time_type now, project::FolderListings& listings);

}  // namespace zazuv::reconcile
