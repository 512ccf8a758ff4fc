// The update commands: the status, the two settings, a check (and the
// background download it may start), the installation and the restart
// note. All of them act on the one process-wide update service.
#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "commands/areas.hpp"
#include "commands/update_setup.hpp"
#include "core/net/service_settings.hpp"
#include "core/update/installer.hpp"
#include "core/update/update_service.hpp"
#include "core/update/update_source.hpp"
#include "shell/app_identity.hpp"

namespace zazuv::commands::updates_area {

namespace {

// Set by the before-exit hook once the installer has taken over; never
// cleared.
std::atomic<bool> handed_over{false};

// Splits the time into whole seconds and the nanoseconds above them. The floor rounds towards the
// past, so the remainder is never negative: 0.25 s before the epoch gives -1 s and 750,000,000 ns,
// where a truncating cast would give 0 s and a negative rest.
stats::LocalTime utc_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return stats::LocalTime{secs.count(), static_cast<std::uint32_t>(std::chrono::nanoseconds(now - secs).count()), 0};
}

// The before-exit hook: the installer runs, so the program leaves.
void before_exit() {
  // Set before the exit starts, because exit_for_install may return and the install steps then ask
  // for this flag.
  handed_over.store(true);
  util::warn("update: handing over to the installer");
  auto& platform = lib::update_platform();
  if (platform.exit_for_install) {
    platform.exit_for_install();
    return;
  }
  // _Exit runs no destructors or exit handlers and need not write out buffered output, so all
  // output streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

// The first call builds the service and later calls get the same one, whatever app they pass. The
// lock is held through the creation, so two first calls at once can't make two services.
update::ServicePtr state_handle(const lib::App& app) {
  static std::mutex made_mutex;
  static update::ServicePtr service;
  std::lock_guard lock(made_mutex);
  if (service) return service;
  update::ServiceInputs in;
  in.files = std::make_shared<DiskFileAccess>();
  in.folder = lib::app_data_dir(app.dirs);
  in.version = std::string(lib::kAppVersion);
  in.flavour = update::kBuildFlavour;
  if (lib::profile_is_set()) in.disabled = update::UpdateDisabledReason::profile;
  in.clock = utc_now;
  // The listener holds its own copy of the events pointer, not the app, since the service is
  // static and may outlive the caller's reference. A true result from send counts as a failure
  // here.
  in.listener = [events = app.events](const update::UpdateStatus& status) {
    if (!events || events::send(*events, events::kUpdateChanged, json::to_json(status))) {
      util::warn("update: event not sent");
    }
  };
  service = update::UpdateService::create(std::move(in));
  return service;
}

update::UpdateSourcePtr source() {
  const net::ServiceSettings& s = net::service_settings();
  return std::make_shared<update::HttpUpdateSource>(update::SourceSettings{s.update_endpoint, s.update_pubkey});
}

Reply status(Call& call) { return reply_value(state_handle(call.ctx.app)->status()); }

Reply settings_set(Call& call) {
  Args args(call);
  auto patch = args.get<update::UpdateSettingsPatch>("patch");
  if (!args) return args.error();
  return reply_value(state_handle(call.ctx.app)->set_settings(patch));
}

Reply check(Call& call) {
  Args args(call);
  auto manual = args.get<bool>("manual");
  if (!args) return args.error();
  auto service = state_handle(call.ctx.app);
  // The work shares ownership of the service, and the source is built anew for each check on the
  // pool thread.
  return run_blocking(call, "the check didn't finish: {}", [service, manual]() -> Result<update::UpdateStatus> {
    return service->check(source(), manual);
  });
}

Reply install(Call& call) {
  auto service = state_handle(call.ctx.app);
  std::shared_ptr<AppState> state = call.ctx.state;
  return run_blocking(
      call, "the installer didn't start: {}", [service, state]() -> std::expected<update::UpdateStatus, IpcError> {
        std::optional<std::string> reopen;
        // Read before the install begins, as the close_project step takes the project away and its
        // root could no longer be asked for.
        if (auto root = open_project_root(*state)) reopen = root->string();
        // Sampled once: a long operation that starts after this line is not counted in the busy
        // flag given to install.
        const bool busy = long_operations().load() > 0;
        update::InstallSteps steps;
        steps.close_project = [state] { prepare_exit(*state); };
        steps.save_window = [] {
          auto& save = lib::update_platform().save_window;
          if (save && !save()) util::warn("update: window state not saved");
        };
        steps.run_installer = [](const std::string& bytes) {
          // Asked again right before the start, so a release no longer pending stops the installer
          // from being run.
          if (!update::pending_release()) {
            util::warn("update: install failed (install)");
            return false;
          }
          auto started = update::start_installer(bytes, lib::kAppName);
          if (!started) {
            util::warn(fmt::format("update: install failed ({})", update::failure_name(started.error())));
            return false;
          }
          // Without an exit hook the process ends inside this call; the return below is reached
          // only when the program's own exit comes back.
          before_exit();
          return true;
        };
        steps.handed_over = [] { return handed_over.load(); };
        using K = update::InstallOutcome::Kind;
        update::InstallOutcome out = service->install(std::move(reopen), busy, steps);
        switch (out.kind) {
          case K::NotStarted:
            // NotStarted has two causes, told apart by ready: an update is there but a long job
            // blocks it (busy), or there is nothing to install (invalid).
            if (out.ready) return std::unexpected(IpcError{"a long job is still running", IpcErrorKind::busy});
            return std::unexpected(IpcError{"no update is ready to install", IpcErrorKind::invalid});
          case K::HandingOver:
            // Here the exit is still to be made, unlike Launched, which only reports the status.
            // If the exit hook returns, the caller still gets a reply.
            before_exit();
            return service->status();
          case K::Launched:
            return service->status();
          case K::Status:
            return out.status;
        }
        return service->status();
      });
}

Reply take_restart(Call& call) { return reply_value(state_handle(call.ctx.app)->take_restart()); }

}  // namespace zazuv::commands::updates_area

namespace zazuv::commands {

void register_updates(CommandRegistry& r) {
  using namespace updates_area;
  r.add("update_status", status);
  r.add("update_settings_set", settings_set);
  r.add("update_check", check);
  r.add("update_install", install);
  r.add("update_take_restart", take_restart);
}

}  // namespace zazuv::commands
