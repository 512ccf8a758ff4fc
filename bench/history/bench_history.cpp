// The history on the synthetic 300-document book beside the git command line
// on an identical copy: a checkpoint after one changed document (beside
// `git add -A && git commit -q`), listing 2,000 versions cold and warm
// (beside `git log` of the messages), and a restore of the whole book
// (beside `git checkout <version> -- .`, the best of three rounds each).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/history/service/history_service.hpp"
#include "core/history/service/queries.hpp"
#include "core/history/service/restore.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zazuv;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

std::string git(const fs::path& dir) {
  return "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -C '" + dir.string() +
         "' -c user.name=bench -c user.email=bench@bench.invalid ";
}

void append(const fs::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

void row(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("%-34s %9.2f ms   %-30s %9.2f ms   ratio %.2f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

history::HistoryOptions options(const fs::path& repos) {
  history::HistoryOptions o = history::new_checkpoint_schedule(repos);
  o.sync_roots.clear();
  o.start_worker = false;
  o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return o;
}

struct Opened {
  LoadedProject loaded;
  ProjectHandle& handle() { return *loaded.handle; }
};

Opened open_book(const fs::path& root, const fs::path& repos) {
  auto loaded = project::open(root);
  if (!loaded) {
    std::fprintf(stderr, "the book did not open: %s\n", loaded.error().message().c_str());
    std::exit(1);
  }
  Opened o{std::move(*loaded)};
  o.loaded.handle->running->store(true);
  history::open_history(o.handle(), options(repos));
  return o;
}

void write_doc(ProjectHandle& h, const std::string& id, const std::string& body) {
  StoreGuard store = project::lock_store_via_handle(h);
  if (!project::replace_body(*store, id, body)) std::abort();
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("zazuv-bench-history-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path ours = base / "ours";
  const fs::path theirs = base / "theirs";
  bench::GeneratedBook book = bench::generate_book(ours);
  fs::copy(ours, theirs, fs::copy_options::recursive);
  sh(git(theirs) + "init -q -b main && " + git(theirs) + "add -A && " + git(theirs) + "commit -q -m first");

  Opened p = open_book(ours, base / "repos");
  if (!history::make_checkpoint(p.handle(), CheckpointReason::manual)) std::abort();
  std::vector<std::string> ids;
  {
    StoreGuard store = project::lock_store_via_handle(p.handle());
    for (const auto& [id, entry] : store->index.entries) {
      if (entry.is_doc() && entry.path.starts_with("manuscript/")) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());

  // One changed document, then a checkpoint; the peer changes the same file.
  const int runs = 7;
  double ours_best = 1e300, theirs_best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const std::string& id = ids[static_cast<std::size_t>(i) % ids.size()];
    std::string path;
    std::string body;
    {
      StoreGuard store = project::lock_store_via_handle(p.handle());
      const IndexEntry& e = store->index.entries.at(id);
      path = e.path;
      body = e.doc()->body + " more words " + std::to_string(i) + "\n";
    }
    write_doc(p.handle(), id, body);
    auto t0 = Clock::now();
    if (!history::make_checkpoint(p.handle(), CheckpointReason::manual)) std::abort();
    ours_best = std::min(ours_best, ms_since(t0));
    append(theirs / path, " more words " + std::to_string(i) + "\n");
    t0 = Clock::now();
    sh(git(theirs) + "add -A && " + git(theirs) + "commit -q -m change");
    theirs_best = std::min(theirs_best, ms_since(t0));
  }
  std::printf("book: %zu documents, %llu words\n", book.documents.size(), static_cast<unsigned long long>(book.words));
  row("checkpoint after one change", ours_best, "git add -A && git commit -q", theirs_best);

  // A history of 2,000 versions.
  for (int i = runs + 1; i < 2000; ++i) {
    const std::string& id = ids[static_cast<std::size_t>(i) % ids.size()];
    write_doc(p.handle(), id, "version " + std::to_string(i) + " of this scene\n");
    if (!history::make_checkpoint(p.handle(), CheckpointReason::manual)) std::abort();
  }
  Opened cold = open_book(ours, base / "repos");
  auto t0 = Clock::now();
  auto listed = history::list_versions(cold.handle(), std::nullopt);
  const double list_cold = ms_since(t0);
  if (!listed) std::abort();
  t0 = Clock::now();
  (void)history::list_versions(cold.handle(), std::nullopt);
  const double list_warm = ms_since(t0);
  t0 = Clock::now();
  sh(git(ours) + "log --format='%H %at%n%B' --shortstat > /dev/null");
  const double git_log = ms_since(t0);
  std::printf("versions listed: %zu\n", listed->size());
  row("list versions, cold", list_cold, "git log --shortstat", git_log);
  row("list versions, warm", list_warm, "git log --shortstat", git_log);

  // Every scene changed, then the whole book put back to its first version.
  // The peer starts from the same files, committed and on disk like ours,
  // so that both replace every scene rather than one writing into an empty
  // folder. Each round starts with nothing left to write, and the two take
  // their turns round by round, so that both meet the disk in one state.
  const std::string first = listed->back().id;
  const std::string theirs_first = [&] {
    std::string cmd = git(theirs) + "rev-list --max-parents=0 HEAD";
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    if (!f || !std::fgets(buf, sizeof buf, f)) std::abort();
    ::pclose(f);
    return std::string(buf, 40);
  }();
  double restore_ms = 1e300, checkout_ms = 1e300;
  std::size_t restored_docs = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& id : ids) write_doc(cold.handle(), id, "all of it rewritten\n");
    if (!history::make_checkpoint(cold.handle(), CheckpointReason::manual)) std::abort();
    {
      StoreGuard store = project::lock_store_via_handle(cold.handle());
      for (const std::string& id : ids) {
        const std::string& path = store->index.entries.at(id).path;
        fs::copy_file(ours / path, theirs / path, fs::copy_options::overwrite_existing);
      }
    }
    sh(git(theirs) + "add -A && " + git(theirs) + "commit -q -m rewritten && sync");
    t0 = Clock::now();
    auto restored = history::restore_version(cold.handle(), std::nullopt, first);
    restore_ms = std::min(restore_ms, ms_since(t0));
    if (!restored) {
      std::fprintf(stderr, "restore failed: %s\n", restored.error().message().c_str());
      return 1;
    }
    restored_docs = restored->changed.size();
    sh("sync");
    t0 = Clock::now();
    sh(git(theirs) + "checkout -q " + theirs_first + " -- .");
    checkout_ms = std::min(checkout_ms, ms_since(t0));
    // Committed untimed, as ours was by its restore, for the next round.
    sh(git(theirs) + "commit -q -m restored");
  }
  std::printf("documents restored: %zu\n", restored_docs);
  row("restore the whole book", restore_ms, "git checkout <first> -- .", checkout_ms);
  zazuv::bench::goal_at_most(restore_ms / checkout_ms, 1.5);
  fs::remove_all(base);
  return 0;
}
