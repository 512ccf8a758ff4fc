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
  const auto plot = store->config.extra.find("plot");
  const bool has_structure =
      plot::read_plot_config(plot == store->config.extra.end() ? nullptr : &plot->second).structure.has_value();
  TRY(store_fields(*store, std::move(fields), has_structure));
  return build_info(*store).project;
}

}  // namespace zazuv::project
