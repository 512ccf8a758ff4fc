/*
 * Stores one section of the project configuration and then builds a fresh description, all under a
 * single hold of the store lock, so the answer reflects the change just made.
 */
#include "core/snapshot/project_file_setters.hpp"

#include <utility>

#include "core/plot/plot_config.hpp"
#include "core/project/project_file/project_setters.hpp"
#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::project {

Result<ProjectInfo> set_targets(ProjectHandle& handle, const Targets& targets) {
  StoreGuard store = lock_store(handle);
  TRY(store_targets(*store, targets));
  return build_info(*store).project;
}

Result<ProjectInfo> set_fields(ProjectHandle& handle, std::vector<FieldDef> fields) {
  StoreGuard store = lock_store(handle);
  // The callback tells the store step whether the plot names a structure; a missing plot entry is
  // handed on as null.
  TRY(store_fields(*store, std::move(fields), [](const ProjectConfig& config) {
    const auto plot = config.extra.find("plot");
    return plot::read_plot_config(plot == config.extra.end() ? nullptr : &plot->second).structure.has_value();
  }));
  return build_info(*store).project;
}

}  // namespace zazuv::project
