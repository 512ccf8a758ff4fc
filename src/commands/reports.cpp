// The problem-report commands: the details a report would carry, and
// sending a checked draft to the report server. Neither needs a project.
#include "commands/areas.hpp"
#include "core/net/service_settings.hpp"
#include "core/report/problem_report.hpp"
#include "shell/app_identity.hpp"

namespace zazuv::commands::reports_area {

// The folder path is worked out before the hand-off and copied into the work, so the lambda holds
// nothing of the call, which need not live as long as the work does.
Reply details(Call& call) {
  const std::filesystem::path folder = lib::app_data_dir(call.ctx.app.dirs);
  return run_blocking(call, [folder]() -> Result<report::ReportDetails> {
    return report::collect_details(folder, lib::kAppVersion);
  });
}

Reply send(Call& call) {
  Args args(call);
  auto draft = args.get<report::ReportDraft>("report");
  if (!args) return args.error();
  const std::filesystem::path folder = lib::app_data_dir(call.ctx.app.dirs);
  return run_blocking(call, [folder, draft = std::move(draft)]() -> Result<report::ReportResult> {
    // Collected afresh at sending, not taken from the interface, so the report can differ from
    // what an earlier report_details showed.
    const report::ReportDetails details = report::collect_details(folder, lib::kAppVersion);
    auto body = report::build_payload(draft, details);
    // A draft that build_payload refuses ends here with its error, before anything is posted.
    if (!body) return std::unexpected(std::move(body).error());
    report::PostOptions options{net::service_settings().report_key, std::string(lib::kAppVersion)};
    return report::post_report(report::endpoint_url(), *body, options);
  });
}

}  // namespace zazuv::commands::reports_area

namespace zazuv::commands {

void register_reports(CommandRegistry& r) {
  r.add("report_details", reports_area::details);
  r.add("report_send", reports_area::send);
}

}  // namespace zazuv::commands
