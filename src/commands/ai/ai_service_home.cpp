/*
 * Gathers the application's folders into a home and asks for the shared service with it.
 */
#include "commands/ai/ai_service_home.hpp"

#include "shell/app_identity.hpp"

namespace zazuv::commands {

service::ServiceHome ai_service_home(const lib::App& app) {
  service::ServiceHome home;
  // A missing data folder does not fail here: the reason travels inside `app_data`, as "HOME is
  // not set" when none was recorded.
  if (app.dirs.roaming)
    home.app_data = *app.dirs.roaming;
  else
    home.app_data = std::unexpected(app.dirs.unknown_reason.empty() ? std::string("HOME is not set")
                                                                    : app.dirs.unknown_reason);
  home.app_identifier = std::string(lib::kAppIdentifier);
  home.profile = app.dirs.profile;
  return home;
}

Result<std::shared_ptr<AiService>> ai_service(const lib::App& app) {
  return service::shared_service(ai_service_home(app));
}

}  // namespace zazuv::commands
