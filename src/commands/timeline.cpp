// The timeline commands: the built-in calendar presets and the date
// commands (parse, compose, format) of the timeline view.
#include "commands/areas.hpp"
#include "core/calendar/presets.hpp"
#include "core/timeline/date_commands.hpp"

namespace zazuv::commands::timeline_area {

Reply presets(Call&) { return reply_value(calendar::presets()); }

Reply parse(Call& call) {
  Args args(call);
  auto text = args.get<std::string>("text");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::parse_when_text(p, text); });
}

Reply compose(Call& call) {
  Args args(call);
  auto input = args.get<DateInput>("input");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::compose_when(p, input); });
}

Reply format(Call& call) {
  Args args(call);
  auto calendar = args.get<CalendarConfig>("calendar");
  auto whens = args.get<std::vector<std::string>>("whens");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) { return timeline::format_whens(p, calendar, whens); });
}

}  // namespace zazuv::commands::timeline_area

namespace zazuv::commands {

void register_timeline(CommandRegistry& r) {
  using namespace timeline_area;
  r.add("timeline_presets", presets);
  r.add("timeline_parse", parse);
  r.add("timeline_compose", compose);
  r.add("timeline_format", format);
}

}  // namespace zazuv::commands
