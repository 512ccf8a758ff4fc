// Project lifecycle commands: create, open, close, flush, the recent list,
// the capabilities and the start-up reopen.
#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <thread>

#include "base/json/writer.hpp"
#include "commands/areas.hpp"
#include "commands/project_install.hpp"
#include "base/fs/disk_file_access.hpp"
#include "base/fs/outside_path.hpp"
#include "core/project/project_file/project_config.hpp"
#include "core/guide/guide.hpp"
#include "core/conflicts/sync_preview.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/syncroot/syncroot.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "shell/recent_store.hpp"
#include "shell/warm_progress.hpp"

namespace zazuv {

struct StartupProject {
  std::string path;
  std::string title;
  recent::StartupOutcome outcome = recent::StartupOutcome::open;
};

namespace recent {
constexpr auto json_enum(std::type_identity<StartupOutcome>) {
  return json::enumeration<StartupOutcome>("StartupOutcome", "open", "missing", "crashed");
}
}  // namespace recent

constexpr auto json_record(std::type_identity<StartupProject>) {
  return json::record<StartupProject>("StartupProject", json::field("path", &StartupProject::path),
                                      json::field("title", &StartupProject::title),
                                      json::field("outcome", &StartupProject::outcome));
}

}  // namespace zazuv

namespace zazuv::commands::project_area {

constexpr auto kProbeLimit = std::chrono::seconds(2);

std::string_view outcome_diagnostic(recent::StartupOutcome o) {
  switch (o) {
    case recent::StartupOutcome::open: return "Open";
    case recent::StartupOutcome::missing: return "Missing";
    case recent::StartupOutcome::crashed: return "Crashed";
  }
  return "Open";
}

Reply answer_install(Context& ctx, Result<LoadedProject> loaded, BesideLoad beside = {}) {
  if (!loaded) return reply_error(std::move(loaded).error());
  return reply(install_open_project(ctx, std::move(*loaded), std::move(beside)));
}

// A folder's load with what was started beside it.
struct FolderOpened {
  Result<LoadedProject> loaded;
  BesideLoad beside;
};

// The watcher and the history are started before the load only for a folder
// that holds a project, so that opening anything else costs what it did. The
// history waits for the watcher (a change after its look is then the
// watcher's), and without one both are left to the install.
FolderOpened open_folder(const lib::AppDirs& dirs, const std::string& path) {
  auto fs = std::make_shared<DiskFileAccess>();
  const std::filesystem::path root = project::project_root_for(path);
  BesideLoad beside;
  std::optional<std::thread> preparing;
  if (fsx::outside_path(path)) {
    if (auto marker = fs->entry_info(root / format::kProjectFile); marker && *marker && (*marker)->is_file) {
      beside.watch = project::hold_watch(fs, root);
    }
  }
  if (beside.watch) {
    try {
      preparing.emplace([&beside, &dirs, fs, root] { beside.history = prepare_project_history(dirs, fs, root); });
    } catch (const std::system_error&) {
      // Without a thread the install sets the history up after the load.
    }
  }
  auto loaded = project::open_with(fs, path);
  if (preparing) preparing->join();
  return FolderOpened{std::move(loaded), std::move(beside)};
}

Reply create(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  syncroot::load_onedrive_roots();
  // The new project's files are written, and a project it replaces is
  // closed, on the blocking pool.
  Context* ctx = &call.ctx;
  return run_blocking(
      call, kRunBlockingFailed,
      [path, title]() {
        auto loaded = project::create(path, title);
        if (loaded) prepare_loaded(*loaded);
        return loaded;
      },
      [ctx](Result<LoadedProject> loaded) { return answer_install(*ctx, std::move(loaded)); });
}

Reply open(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  syncroot::load_onedrive_roots();
  auto events = call.ctx.app.events;
  // The guide's own folder is rebuilt or opened as guide_open would.
  std::optional<std::filesystem::path> profile_dir;
  if (auto dir = lib::profile_data_dir(call.ctx.app.dirs)) profile_dir = *dir;
  Context* ctx = &call.ctx;
  return run_blocking(
      call, "the project didn't open: {}",
      [events, path, profile_dir, dirs = call.ctx.app.dirs]() -> FolderOpened {
        if (profile_dir) {
          if (auto lang = guide::guide_language_of_folder(*profile_dir, path)) {
            auto built = guide::build_guide(std::make_shared<DiskFileAccess>(), *profile_dir, *lang);
            if (built) prepare_loaded(*built);
            return FolderOpened{std::move(built), {}};
          }
        }
        // The files are read ahead on threads of their own while the load
        // reads them too: the load meets in the cache what they fetched
        // first, and neither waits for the other to start. Their progress
        // events all come before the answer.
        std::optional<std::thread> warming;
        try {
          warming.emplace([events, path] { warm::warm_with_progress(*events, path); });
        } catch (const std::system_error&) {
          warm::warm_with_progress(*events, path);
        }
        FolderOpened opened = open_folder(dirs, path);
        if (warming) warming->join();
        if (opened.loaded) prepare_loaded(*opened.loaded);
        return opened;
      },
      [ctx](FolderOpened opened) { return answer_install(*ctx, std::move(opened.loaded), std::move(opened.beside)); });
}

Reply close(Call& call) {
  // Taken before the project leaves the slot, so that an exit meanwhile
  // waits for the close.
  auto ticket = std::make_shared<CloseTicket>(begin_close(*call.ctx.state));
  std::optional<OpenProject> taken;
  {
    auto lock = lock_state(*call.ctx.state);
    if (call.ctx.state->project) project::mark_closed(*call.ctx.state->project->handle);
    taken = std::move(call.ctx.state->project);
    call.ctx.state->project.reset();
  }
  // The close itself (the watcher stopped, the close checkpoint) runs on
  // the blocking pool; the reply waits for it.
  Context* ctx = &call.ctx;
  auto closing = std::make_shared<std::optional<OpenProject>>(std::move(taken));
  return run_blocking(call, kRunBlockingFailed, [ctx, closing, ticket]() -> Result<void> {
    if (*closing) close_project(std::move(**closing), std::move(*ticket));
    ticket->release();
    recent::write_reopen(ctx->app.dirs, recent::Reopen{});
    return {};
  });
}


Reply flush(Call& call) {
  HandlePtr handle;
  {
    auto lock = lock_state(*call.ctx.state);
    if (!call.ctx.state->project) return reply_null();
    handle = call.ctx.state->project->handle;
  }
  return run_blocking(call, "the project didn't flush: {}", [handle] { return history::flush_and_checkpoint(*handle); });
}

Reply recent_projects(Call& call) {
  return reply_value(recent::existing_only(recent::list_projects(call.ctx.app.dirs)));
}

Reply app_capabilities(Call&) { return reply_value(zazuv::app_capabilities()); }

Reply startup(Call& call) {
  const lib::AppDirs& dirs = call.ctx.app.dirs;
  const recent::Reopen stored = recent::read_reopen(dirs);
  bool last_there = false;
  if (!stored.trying && stored.last) {
    const recent::Probe probe = recent::probe_folder(*stored.last, kProbeLimit);
    if (probe == recent::Probe::no_answer) {
      util::warn("not reopening the last project at start: its folder didn't answer in time");
      return reply_null();
    }
    last_there = probe == recent::Probe::exists;
  }
  const recent::StartupDecision plan = recent::startup_decision(stored, last_there);
  const bool saved = recent::write_reopen(dirs, plan.record);
  if (!plan.path || !plan.outcome) return reply_null();
  if (*plan.outcome == recent::StartupOutcome::open && !saved) {
    util::warn("not reopening the last project at start: its mark couldn't be saved");
    return reply_null();
  }
  if (*plan.outcome != recent::StartupOutcome::open) {
    util::warn(fmt::format("not reopening the last project at start: {}", outcome_diagnostic(*plan.outcome)));
  }
  StartupProject answer{*plan.path, recent::title_for_path(recent::list_projects(dirs), *plan.path), *plan.outcome};
  return reply_value(answer);
}

Reply startup_done(Call& call) {
  Args args(call);
  auto opened = args.get<bool>("opened");
  if (!args) return args.error();
  const lib::AppDirs& dirs = call.ctx.app.dirs;
  recent::write_reopen(dirs, recent::after_startup(recent::read_reopen(dirs), opened));
  return reply_null();
}

}  // namespace zazuv::commands::project_area

namespace zazuv::commands {

void register_project(CommandRegistry& r) {
  using namespace project_area;
  r.add("project_create", create);
  r.add("project_open", open);
  r.add("project_close", close);
  r.add("project_flush", flush);
  r.add("recent_projects", recent_projects);
  r.add("app_capabilities", app_capabilities);
  r.add("project_startup", startup);
  r.add("project_startup_done", startup_done);
}

}  // namespace zazuv::commands
