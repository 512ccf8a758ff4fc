#pragma once
// How an AI command reaches the process-wide AI service: the home it is
// made in, taken from the application's folders.

#include <memory>

#include "base/error.hpp"
#include "core/ai/service/ai_service.hpp"
#include "shell/app.hpp"

namespace zazuv::commands {

// The application data folder (unprofiled: the service adds the profile),
// the application identifier and the active profile.
service::ServiceHome ai_service_home(const lib::App& app);

// service::shared_service for the application; call it from blocking work.
Result<std::shared_ptr<AiService>> ai_service(const lib::App& app);

}  // namespace zazuv::commands
