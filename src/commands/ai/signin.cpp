// Browser sign-in commands: a sign-in run to its end, the cancel of a
// running one by its job id, and signing a provider out. A sign-in waits
// minutes for the user in the browser, so it runs on a thread of its own:
// waiting sign-ins never fill the blocking pool, which the cancel and every
// other short command need.
#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "commands/ai/ai_task_support.hpp"
#include "commands/frame.hpp"
#include "core/ai/signin.hpp"

namespace zazuv::commands {
namespace {

Reply signin(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  return run_long(call, LongThread{"zazuv-ai-signin", 0}, kRunBlockingFailed,
                  [app = call.ctx.app, provider, job]() -> Result<AiSigninResult> {
    auto ai = TRY(ai_service(app));
    return service::sign_in(*ai, provider, job);
  });
}

Reply signin_cancel(Call& call) { return cancel_ai_job(call, &AiService::signin_jobs); }

Reply signout(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, provider]() -> Result<AiSignedOut> {
    auto ai = TRY(ai_service(app));
    return service::sign_out(*ai, provider);
  });
}

}  // namespace

void register_ai_signin(CommandRegistry& r) {
  r.add("ai_signin", signin);
  r.add("ai_signin_cancel", signin_cancel);
  r.add("ai_signout", signout);
}

}  // namespace zazuv::commands
