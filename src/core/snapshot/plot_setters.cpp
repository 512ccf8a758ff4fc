/*
 * Applies a change to the plot settings, the plotlines or the book under the store lock, and
 * answers with the project info built from the changed store.
 */
#include "core/snapshot/plot_setters.hpp"

#include "core/snapshot/project_snapshot.hpp"

namespace zazuv::plot {

namespace {

template <typename Store>
Result<ProjectInfo> under_lock(ProjectHandle& handle, Store&& store_change) {
  // The lock spans both steps, so the info returned reflects this change; a failing change returns
  // its error before any info is built.
  StoreGuard store = project::lock_store(handle);
  TRY(store_change(*store));
  return project::build_info(*store).project;
}

}  // namespace

Result<ProjectInfo> set_plot(ProjectHandle& handle, const PlotConfig& plot) {
  return under_lock(handle, [&](ProjectStore& store) { return store_plot(store, plot); });
}

Result<ProjectInfo> set_plotlines(ProjectHandle& handle, const std::vector<PlotlineInput>& plotlines) {
  return under_lock(handle, [&](ProjectStore& store) { return store_plotlines(store, plotlines); });
}

Result<ProjectInfo> set_book(ProjectHandle& handle, const BookPatch& patch) {
  return under_lock(handle, [&](ProjectStore& store) { return store_book(store, patch); });
}

}  // namespace zazuv::plot
