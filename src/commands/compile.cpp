// The compile commands: reading and saving the compile settings, compiling
// the book with one preset into a file, and showing a written file.
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/outside_path.hpp"
#include "commands/areas.hpp"
#include "commands/frame.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/project_compile.hpp"
#include "shell/file_manager.hpp"
#include "shell/events.hpp"

namespace zazuv::commands::compile_area {

// Each compile that passes its preparation takes the next number; the first
// is 1.
std::atomic<std::uint32_t>& compile_job_counter() {
  static std::atomic<std::uint32_t> counter{0};
  return counter;
}

Reply config(Call& call) {
  return state_locked(call, [](ProjectHandle& p) -> Result<CompileConfig> {
    StoreGuard store = project::lock_store(p);
    return project::compile_config(*store);
  });
}

Reply config_set(Call& call) {
  Args args(call);
  auto config = args.get<CompileConfig>("config");
  if (!args) return args.error();
  return state_locked(call, [&](ProjectHandle& p) {
    StoreGuard store = project::lock_store(p);
    return project::set_compile_config(*store, std::move(config));
  });
}

Reply compile(Call& call) {
  Args args(call);
  auto preset = args.get<CompilePreset>("preset");
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  auto running = std::make_shared<LongOperation>();
  Result<export_::CompileInput> input = [&]() -> Result<export_::CompileInput> {
    std::unique_lock lock = lock_state(*call.ctx.state);
    if (!call.ctx.state->project) return fail(CoreError::NoProject());
    StoreGuard store = project::lock_store(*call.ctx.state->project->handle);
    return project::compile(*store, std::filesystem::path(path), preset);
  }();
  if (!input) return reply_error(std::move(input).error());
  const std::uint32_t job = compile_job_counter().fetch_add(1) + 1;
  events::BroadcasterPtr broadcaster = call.ctx.app.events;
  return run_blocking(call, "compile failed: {}",
                      [input = std::move(*input), preset, path, job, broadcaster, running]() -> Result<CompileResult> {
                        DiskFileAccess disk;
                        auto progress = [&](JobStage stage, std::uint32_t n, std::uint32_t total) {
                          if (!broadcaster) return;
                          std::string payload = json::to_json(CompileProgress{job, stage, n, total});
                          if (auto err = events::send(*broadcaster, events::kCompileProgress, payload))
                            util::warn(fmt::format("compile progress not emitted: {}", *err));
                        };
                        return export_::run_compile(input, preset, std::filesystem::path(path), disk, progress);
                      });
}

// Shows the file (or folder) selected in the desktop's file manager; the
// file manager is asked and not waited for.
Result<void> select_in_file_manager(const std::string& path) {
  const std::filesystem::path item = TRY(fsx::outside_path(path)).lexically_normal();
  std::error_code ec;
  if (!std::filesystem::exists(item, ec)) return fail(CoreError::NotFoundPath(path));
  // "/a/b/" names the folder b: drop the empty last part.
  const std::filesystem::path shown = item.has_filename() ? item : item.parent_path();
  if (auto started = lib::show_in_file_manager(shown); !started) {
    return fail(error::io_at_path(path, std::move(started).error()));
  }
  return {};
}

// The session bus may take a moment to answer: off the command thread.
Reply reveal(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  return run_blocking(call, [path = std::move(path)] { return select_in_file_manager(path); });
}

}  // namespace zazuv::commands::compile_area

namespace zazuv::commands {

void register_compile(CommandRegistry& r) {
  using namespace compile_area;
  r.add("compile_config", config);
  r.add("compile_config_set", config_set);
  r.add("compile", compile);
  r.add("compile_reveal", reveal);
}

}  // namespace zazuv::commands
