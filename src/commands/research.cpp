// The research commands: the research folder listed, files taken in from
// disk or from the interface, a new note, an entry removed, and a listed
// file opened or shown by the desktop. The folder work runs on the blocking
// pool with a copied handle; the desktop's opener is started from here.
#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/assets/data_url.hpp"
#include "core/project/project_store.hpp"
#include "core/research/research_folder.hpp"
#include "core/research/research_names.hpp"
#include "core/research/research_work.hpp"
#include "shell/browser.hpp"
#include "shell/file_manager.hpp"

namespace zazuv::commands::research_area {

// Hands the file to the desktop's opener, or shows it selected in the file
// manager; neither is waited for.
Result<void> open_in_explorer(const std::filesystem::path& path, bool select) {
  auto started = select ? lib::show_in_file_manager(path) : lib::open_in_browser(path.string());
  if (!started) {
    return fail(error::io_at_path(path.string(), std::move(started).error()));
  }
  return {};
}

// Copies the handle, runs the work on the blocking pool with it.
template <typename Work>
Reply on_pool(Call& call, Work work) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  return run_blocking(call, kRunBlockingFailed, [h = std::move(*handle), work = std::move(work)]() mutable {
    auto result = work(*h);
    h.reset();
    return result;
  });
}

Reply list(Call& call) {
  return on_pool(call, [](ProjectHandle& p) { return research::list_research(p); });
}

Reply import_files(Call& call) {
  Args args(call);
  auto paths = args.get<std::vector<std::string>>("paths");
  if (!args) return args.error();
  return on_pool(call, [paths = std::move(paths), running = std::make_shared<LongOperation>()](ProjectHandle& p) {
    return research::import_files(p, paths);
  });
}

Reply add(Call& call) {
  Args args(call);
  auto name = args.get<std::string>("name");
  auto data = args.get<std::string>("data");
  auto instance = args.get<std::optional<std::string>>("instance");
  if (!args) return args.error();
  return on_pool(call, [name = std::move(name), data = std::move(data), instance = std::move(instance),
                        running = std::make_shared<LongOperation>()](ProjectHandle& p) -> Result<ResearchAdded> {
    const std::string bytes = TRY(assets::decode_data_url(data));
    return research::add_file(p, instance, name, bytes);
  });
}

Reply note_create(Call& call) {
  Args args(call);
  auto title = args.get<std::string>("title");
  if (!args) return args.error();
  return on_pool(call, [title = std::move(title)](ProjectHandle& p) { return research::create_note(p, title); });
}

Reply remove(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  return on_pool(call, [path = std::move(path)](ProjectHandle& p) { return research::remove_item(p, path); });
}

Reply show(Call& call, const std::string& path, bool select) {
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  return run_blocking(
      call, kRunBlockingFailed,
      [h = std::move(*handle), path]() mutable {
        auto r = research::resolve_item_path(*h, path);
        h.reset();
        return r;
      },
      [select](Result<std::filesystem::path> resolved) {
        if (!resolved) return reply_error(std::move(resolved).error());
        return reply(open_in_explorer(*resolved, select));
      });
}

Reply open(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  if (!research::opens_externally(path)) {
    return reply_error(CoreError::Invalid(fmt::format("{} would run, not open", path)));
  }
  return show(call, path, false);
}

Reply reveal(Call& call) {
  Args args(call);
  auto path = args.get<std::string>("path");
  if (!args) return args.error();
  return show(call, path, true);
}

}  // namespace zazuv::commands::research_area

namespace zazuv::commands {

void register_research(CommandRegistry& r) {
  using namespace research_area;
  r.add("research_list", list);
  r.add("research_import", import_files);
  r.add("research_add", add);
  r.add("research_note_create", note_create);
  r.add("research_remove", remove);
  r.add("research_open", open);
  r.add("research_reveal", reveal);
}

}  // namespace zazuv::commands
