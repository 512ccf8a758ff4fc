// AI work over the synthetic book (300 scenes, 200,000 words):
// - the story-memory build of every scene against a model call that answers
//   at once, per scene, beside writing the same records atomically alone;
// - the estimate of a continuity check over the whole book and of a
//   question about it, beside estimating the tokens of every scene's text.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/fs/disk_file_access.hpp"
#include "common/book_gen.hpp"
#include "common/timing.hpp"
#include "core/ai/memory.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/tasks/task_plan.hpp"
#include "core/codex/open_view.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace fs = std::filesystem;
using namespace zazuv;
using zazuv::bench::best_ms;

namespace {

// The ratio is ours over the peer's, so a figure above 1 means ours took longer.
void line(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("  %-40s %9.3f ms   %-26s %9.3f ms   ratio %.1f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

// Answers without a network, so the build's own work is what gets timed. The prompt must hold a
// "Title: " marker, whose 7 characters are skipped; the title runs to the line's end. "Title:
// Storm" gives the summary "Storm happens." The title enters the JSON unescaped, so it must hold
// no quotes or backslashes.
ai::ModelResult instant(const ModelPrompt& prompt, const ai::CancelFlag&) {
  std::string title = prompt.text.substr(prompt.text.find("Title: ") + 7);
  title = title.substr(0, title.find('\n'));
  return ModelAnswer{"{\"summary\": \"" + title + " happens.\", \"who\": [\"Mara\"], \"where\": [\"the harbour\"], "
                     "\"when\": \"\", \"changes\": [\"a door opens\"]}",
                     900, 120, 0};
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("zazuv-bench-ai-" + std::to_string(::getpid()));
  // The book and the plain records share one parent, so a single removal at the end clears both.
  const fs::path root = base / "book";
  bench::GeneratedBook book = bench::generate_book(root);
  auto loaded = project::open(root);
  if (!loaded) {
    std::fprintf(stderr, "the book did not open: %s\n", loaded.error().message().c_str());
    return 1;
  }
  DiskFileAccess files;
  auto view = view::from_open_project(*loaded->handle, files);
  if (!view) return 1;
  const std::size_t scenes = view->documents.size();
  std::printf("book: %zu scenes, %llu words\n", scenes, static_cast<unsigned long long>(book.words));

  // The last member reads view by reference, so view must outlive the job.
  memory::MemoryJob job{1, std::make_shared<std::atomic<bool>>(false), stats::system_clock(), nullptr,
                        [&] { return std::optional<std::set<std::string>>(view->known_ids); }};
  const AiModelRef model{AiProviderId::ollama, "bench"};
  bool ok = true;
  const double build = best_ms(3, [&] {
    std::error_code ec;
    // Clears the stored records so that each run builds every scene again; the check on
    // built->built relies on this. The removal is part of the timed work.
    fs::remove_all(root / ".zazuv" / "ai", ec);
    auto built = memory::build(files, root, *view, model, instant, ai::AiMemoryScope::all, job);
    ok = ok && built && built->built == scenes;
  });
  if (!ok) {
    std::fprintf(stderr, "the memory build failed\n");
    return 1;
  }
  // The same records, written without reading a scene or an answer.
  std::vector<std::string> records;
  // Reads back what the last build stored, which the check above vouches for. Records keep the
  // order of view->documents, since the write loop pairs them by index.
  for (const auto& d : view->documents)
    records.push_back(memory::write_scene_memory(*memory::load_scene_memory(files, root, d.id)));
  const fs::path plain = base / "plain";
  fs::create_directories(plain);
  const double writes = best_ms(3, [&] {
    for (std::size_t i = 0; i < records.size(); ++i)
      (void)files.write_atomic(plain / (view->documents[i].id + ".json"), records[i]);
  });
  // Both times are divided by the same count, so the ratio is also that of the whole runs.
  line("memory build, per scene", build / scenes, "atomic record write", writes / scenes);

  tasks::TaskInputs in;
  // Has to follow the build, whose records on disk it collects.
  auto memories = memory::collect_current_memories(files, root, *view);
  in.current = memories.current;
  in.all = memories.all;
  in.model = "bench";
  in.context_size = 200'000;
  const double tokens = best_ms(5, [&] {
    std::uint32_t t = 0;
    for (const auto& d : view->documents) t = ai::add_sat(t, ai::estimate_tokens(d.body));
    // Using the sum keeps the compiler from dropping the loop, and a zero would mean nothing was
    // estimated.
    if (t == 0) std::abort();
  });
  // Only the first folder is named; the check below for one request per scene proves that it
  // covers the whole book.
  const ai::AiTask continuity{ai::AiTask::Continuity{{view->folders.front().id}, std::nullopt}};
  const double check = best_ms(3, [&] {
    auto plan = tasks::plan_task(continuity, *view, in);
    if (!plan || plan->requests.size() != scenes) std::abort();
    (void)tasks::estimate_plan(*plan, tasks::PlanFacts{200'000, 0, 3.0, 15.0});
  });
  line("continuity estimate, whole book", check, "token estimate of the text", tokens);
  const ai::AiTask ask{ai::AiTask::Ask{"Who opens the door at the harbour?"}};
  // Planning and estimating are timed together, as for the continuity check, but no number of
  // requests is demanded here.
  const double question = best_ms(3, [&] {
    auto plan = tasks::plan_task(ask, *view, in);
    if (!plan) std::abort();
    (void)tasks::estimate_plan(*plan, tasks::PlanFacts{200'000, 0, 3.0, 15.0});
  });
  line("question estimate, whole book", question, "token estimate of the text", tokens);

  std::error_code ec;
  // The error_code form does not throw on a file system error, so a failed clean-up leaves the
  // result standing.
  fs::remove_all(base, ec);
  return 0;
}
