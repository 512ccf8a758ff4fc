// The AI settings screen's commands: the whole set-up, a change to it, and
// a provider's API key stored or removed. None needs an open project. A key
// goes from the argument straight into the key store; no reply and no log
// line carries it.
#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_service_home.hpp"
#include "commands/frame.hpp"
#include "core/ai/settings_patch.hpp"

namespace zazuv::commands {
namespace {

Reply overview(Call& call) {
  return run_blocking(call, [app = call.ctx.app]() -> Result<AiOverview> {
    auto ai = TRY(ai_service(app));
    return service::overview(*ai);
  });
}

Reply settings_set(Call& call) {
  Args args(call);
  auto patch = args.get<AiSettingsPatch>("patch");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, patch = std::move(patch)]() mutable -> Result<AiOverview> {
    auto ai = TRY(ai_service(app));
    return service::apply_settings(*ai, std::move(patch));
  });
}

Reply key_set(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  auto key = args.get<std::string>("key");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, provider, key = std::move(key)]() -> Result<AiProviderStatus> {
    auto ai = TRY(ai_service(app));
    return service::set_key(*ai, provider, key);
  });
}

Reply key_clear(Call& call) {
  Args args(call);
  auto provider = args.get<AiProviderId>("provider");
  if (!args) return args.error();
  return run_blocking(call, [app = call.ctx.app, provider]() -> Result<AiProviderStatus> {
    auto ai = TRY(ai_service(app));
    return service::clear_key(*ai, provider);
  });
}

}  // namespace

void register_ai_settings(CommandRegistry& r) {
  r.add("ai_overview", overview);
  r.add("ai_settings_set", settings_set);
  r.add("ai_key_set", key_set);
  r.add("ai_key_clear", key_clear);
}

}  // namespace zazuv::commands
