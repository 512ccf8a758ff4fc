// Search and replace commands.
#include "commands/areas.hpp"
#include "core/search/compiled_query.hpp"
#include "core/search/replace_apply.hpp"
#include "core/search/replace_result.hpp"
#include "core/search/search.hpp"
#include "core/search/search_records.hpp"

namespace zazuv::commands::search_area {

// A pattern that doesn't compile is a normal answer: the failure text is the reply's value and an
// empty optional means none was found. Only a bad argument gives an error reply. No project handle
// is asked for.
Reply regex_check(Call& call) {
  Args args(call);
  auto pattern = args.get<std::string>("pattern");
  if (!args) return args.error();
  std::optional<std::string> failure = search::check_regex(pattern);
  return reply_value(failure);
}

// The lambda borrows query from this frame, so it must be finished when with_handle returns; work
// that outlives the call would need its own copies.
Reply run(Call& call) {
  Args args(call);
  auto query = args.get<SearchQuery>("query");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return search::run_search(p, query); });
}

Reply preview(Call& call) {
  Args args(call);
  auto query = args.get<SearchQuery>("query");
  auto replacement = args.get<std::string>("replacement");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return search::replace_preview(p, query, replacement); });
}

Reply apply(Call& call) {
  Args args(call);
  auto query = args.get<SearchQuery>("query");
  auto replacement = args.get<std::string>("replacement");
  // No list and an empty list stay apart: the first reaches replace_apply as nullopt, the second
  // as a vector of length zero.
  auto hits = args.get<std::optional<std::vector<HitRef>>>("hits");
  if (!args) return args.error();
  return with_handle(call, [&](ProjectHandle& p) { return search::replace_apply(p, query, replacement, hits); });
}

}  // namespace zazuv::commands::search_area

namespace zazuv::commands {

void register_search(CommandRegistry& r) {
  using namespace search_area;
  r.add("regex_check", regex_check);
  r.add("search", run);
  r.add("replace_preview", preview);
  r.add("replace_apply", apply);
}

}  // namespace zazuv::commands
