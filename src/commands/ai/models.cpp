// The model picker's commands: a provider's models, the hosts of one
// OpenRouter model, and a one-line test of a model. Provider trouble comes
// back inside the replies; only unreadable settings are errors.
#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "commands/frame.hpp"

namespace zazuv::commands {
namespace {

Reply models(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  auto refresh = args.get<bool>("refresh");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, provider, refresh]() -> Result<AiModelList> {
    auto ai = TRY(ai_service(app));
    return service::list_models(*ai, provider, refresh);
  });
}

Reply openrouter_hosts(Call& call) {
  Args args(call);
  auto model = args.get<std::string>("model");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, model]() -> Result<AiOpenrouterHosts> {
    auto ai = TRY(ai_service(app));
    return service::openrouter_hosts(*ai, model);
  });
}

Reply test(Call& call) {
  Args args(call);
  auto model = args.get<AiModelRef>("model");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, model]() -> Result<AiTestResult> {
    auto ai = TRY(ai_service(app));
    return service::test_model(*ai, model);
  });
}

}  // namespace

void register_ai_models(CommandRegistry& r) {
  r.add("ai_models", models);
  r.add("ai_openrouter_hosts", openrouter_hosts);
  r.add("ai_test", test);
}

}  // namespace zazuv::commands
