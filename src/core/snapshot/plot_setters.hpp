#pragma once
// The plot and book commands' cores on the open project: the store locked
// for the whole change, the project description built from what was
// stored.

#include <vector>

#include "base/error.hpp"
#include "core/plot/plot_edit.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/project_info.hpp"

namespace zazuv::plot {

Result<ProjectInfo> set_plot(ProjectHandle& handle, const PlotConfig& plot);
Result<ProjectInfo> set_plotlines(ProjectHandle& handle, const std::vector<PlotlineInput>& plotlines);
Result<ProjectInfo> set_book(ProjectHandle& handle, const BookPatch& patch);

}  // namespace zazuv::plot
