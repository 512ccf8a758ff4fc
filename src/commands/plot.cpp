// The plot and book commands: the plotlines, the plot settings and the
// book's logline and synopsis, each answered with the project description.
#include "commands/areas.hpp"
#include "core/plot/plot_edit_json.hpp"
#include "core/project/records/plot_json.hpp"
#include "core/project/records/project_info.hpp"
#include "core/snapshot/plot_setters.hpp"

namespace zazuv::commands::plot_area {

Reply plotlines_set(Call& call) {
  Args args(call);
  auto plotlines = args.get<std::vector<plot::PlotlineInput>>("plotlines");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return plot::set_plotlines(p, plotlines); });
}

Reply plot_set(Call& call) {
  Args args(call);
  auto config = args.get<PlotConfig>("plot");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return plot::set_plot(p, config); });
}

Reply book_set(Call& call) {
  Args args(call);
  auto patch = args.get<plot::BookPatch>("patch");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return plot::set_book(p, patch); });
}

}  // namespace zazuv::commands::plot_area

namespace zazuv::commands {

void register_plot(CommandRegistry& r) {
  using namespace plot_area;
  r.add("plotlines_set", plotlines_set);
  r.add("plot_set", plot_set);
  r.add("book_set", book_set);
}

}  // namespace zazuv::commands
