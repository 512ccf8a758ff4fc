// Codex suggestions from the story memory and the writer's dismissals, and
// how to register zazuv-mcp with an AI client. No model is asked here.
#include <filesystem>
#include <system_error>

#include "base/fs/disk_file_access.hpp"
#include "base/unicode.hpp"
#include "commands/ai/ai_areas.hpp"
#include "commands/ai/ai_project_view.hpp"
#include "commands/frame.hpp"
#include "core/ai/mcp_info.hpp"
#include "core/ai/tasks/codex_suggest.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::commands::ai_codex_area {

Reply candidates(Call& call) {
  return run_blocking(call, [state = call.ctx.state]() -> Result<std::vector<ai::AiCodexCandidate>> {
    AiProjectView open = TRY(ai_project_view(*state));
    DiskFileAccess files;
    // Every record that loads counts, also one whose scene has changed since:
    // the names stay on offer until the memory is rebuilt, as in the codex task.
    memory::CurrentMemories memories = memory::collect_current_memories(files, open.root, open.view);
    return codex_suggest::find_unknown_names(open.view, memories.all,
                                             codex_suggest::load_dismissed(files, open.root));
  });
}

Reply dismiss(Call& call) {
  Args args(call);
  auto names = args.get<std::vector<std::string>>("names");
  if (!args) return args.error();
  return run_blocking(call, [state = call.ctx.state, names = std::move(names)]() -> Result<void> {
    auto handle = project_handle(*state);
    if (!handle) return std::unexpected(CoreError::NoProject());
    StoreGuard store = project::lock_store(**handle);
    // The list is read, added to and written whole: under the project's
    // write lock, so that another program's dismissal at the same time is
    // not dropped.
    const project::WriteLock lock = TRY(project::lock_writes(store->files, codex_suggest::kDismissedFile));
    return codex_suggest::dismiss_names(DiskFileAccess(), store->files.root, names);
  });
}

// The program beside the running one; the bare name when the running
// program's own path is not known.
std::filesystem::path mcp_program() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.has_parent_path()) return std::filesystem::path(mcp_info::kProgramName);
  return self.parent_path() / mcp_info::kProgramName;
}

Reply mcp_info_reply(Call& call) {
  const std::filesystem::path exe = mcp_program();
  std::error_code ec;
  const auto status = std::filesystem::status(exe, ec);
  const bool exists = !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
  const std::optional<std::filesystem::path> root = open_project_root(*call.ctx.state);
  std::optional<std::string> project;
  if (root) project = unicode::lossy_utf8(root->string());
  return reply_value(mcp_info::build_info(unicode::lossy_utf8(exe.string()), exists, project));
}

}  // namespace zazuv::commands::ai_codex_area

namespace zazuv::commands {

void register_ai_codex(CommandRegistry& r) {
  using namespace ai_codex_area;
  r.add("ai_codex_candidates", candidates);
  r.add("ai_codex_dismiss", dismiss);
  r.add("ai_mcp_info", mcp_info_reply);
}

}  // namespace zazuv::commands
