// Revision commands: the rounds, their marks and the comparison with a
// round's baseline, each on the blocking pool with a copied handle.
#include "commands/areas.hpp"
#include "core/diff/diff_records.hpp"
#include "core/revision/marks.hpp"
#include "core/revision/revision_records.hpp"
#include "core/revision/rounds.hpp"

namespace zazuv::commands::revision_area {

// The handle copied (no_project before any work), then `work(handle)` on
// the blocking pool.
template <typename Work>
Reply on_pool(Call& call, Work work) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  return run_blocking(call, [h = std::move(*handle), work = std::move(work)]() mutable {
    auto result = work(*h);
    h.reset();
    return result;
  });
}

Reply status(Call& call) {
  return on_pool(call, [](ProjectHandle& p) { return revision::status(p); });
}

Reply start(Call& call) {
  return on_pool(call, [](ProjectHandle& p) { return revision::start_round(p); });
}

Reply end(Call& call) {
  return on_pool(call, [](ProjectHandle& p) { return revision::end_revision(p); });
}

Reply marks(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto body = args.get<std::string>("body");
  if (!args) return args.error();
  return on_pool(call, [id = std::move(id), body = std::move(body)](ProjectHandle& p) {
    return revision::marks_of_doc(p, id, body);
  });
}

Reply compare(Call& call) {
  Args args(call);
  auto id = args.get<std::string>("id");
  auto round = args.get<std::uint32_t>("round");
  auto granularity = args.get<DiffGranularity>("granularity");
  if (!args) return args.error();
  return on_pool(call, [id = std::move(id), round, granularity](ProjectHandle& p) {
    return revision::compare_with_round(p, id, round, granularity);
  });
}

}  // namespace zazuv::commands::revision_area

namespace zazuv::commands {

void register_revision(CommandRegistry& r) {
  using namespace revision_area;
  r.add("revision_status", status);
  r.add("revision_start", start);
  r.add("revision_end", end);
  r.add("revision_marks", marks);
  r.add("revision_compare", compare);
}

}  // namespace zazuv::commands
