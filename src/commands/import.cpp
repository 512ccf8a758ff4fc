// The import command: a Markdown folder or a Scrivener project turned into a
// new project on the blocking pool, with progress events, then opened.
#include <atomic>
#include <fmt/format.h>
#include <memory>

#include "base/fs/disk_file_access.hpp"
#include "commands/areas.hpp"
#include "commands/frame.hpp"
#include "commands/project_install.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/import_result.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/syncroot/syncroot.hpp"
#include "shell/events.hpp"

namespace zazuv::commands::import_area {

// Each import takes the next number; the first is 1.
std::atomic<std::uint32_t>& import_job_counter() {
  // A function-local static is initialised once even when two threads arrive together, and it
  // keeps its count for the life of the process.
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

// Carries the report along with the opened project from the blocking work to the completion step,
// which needs both for its answer.
struct Imported {
  LoadedProject project;
  ImportReport report;
};

Reply import_project(Call& call) {
  Args args(call);
  auto kind = args.get<ImportKind>("kind");
  auto source = args.get<std::string>("source");
  auto dest = args.get<std::string>("dest");
  auto lang = args.get<std::string>("lang");
  if (!args) return args.error();
  auto running = std::make_shared<LongOperation>();
  // fetch_add returns the old value, so old 0 gives job 1 and old 1 gives job 2. Imports started
  // at once still get different numbers.
  const std::uint32_t job = import_job_counter().fetch_add(1) + 1;
  events::BroadcasterPtr broadcaster = call.ctx.app.events;
  Context* ctx = &call.ctx;
  // The work never uses running, and a plain [=] would leave it out. The explicit capture keeps
  // the long operation alive as long as the work itself.
  auto work = [=, running = running]() -> Result<Imported> {
    auto progress = [&](ImportStage stage, std::uint32_t n, std::uint32_t total) {
      if (!broadcaster) return;
      std::string payload = json::to_json(ImportProgress{job, stage, n, total});
      // A failed send is only logged; the import goes on without that event.
      if (auto err = events::send(*broadcaster, events::kImportProgress, payload))
        util::warn(fmt::format("import progress not emitted: {}", *err));
    };
    // TRY leaves the work on failure, so a failed import opens nothing and the project already
    // open stays in place.
    ImportReport report = TRY(import::run_import(std::make_shared<DiskFileAccess>(), kind, source, dest, lang, progress));
    syncroot::load_onedrive_roots();
    LoadedProject opened = TRY(project::open(dest));
    prepare_loaded(opened);
    return Imported{std::move(opened), std::move(report)};
  };
  return run_blocking(call, "import failed: {}", std::move(work), [ctx](Result<Imported> done) {
    if (!done) return reply_error(std::move(done).error());
    auto snapshot = install_open_project(*ctx, std::move(done->project));
    if (!snapshot) return reply_error(snapshot.error());
    return reply_value(ImportResult{std::move(*snapshot), std::move(done->report)});
  });
}

}  // namespace zazuv::commands::import_area

namespace zazuv::commands {

void register_import(CommandRegistry& r) { r.add("import_project", import_area::import_project); }

}  // namespace zazuv::commands
