#pragma once
// A new project on disk with its history opened (no worker thread), and the
// git command line to look at what the history wrote.

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/fs/folder_watcher.hpp"
#include "core/history/service/checkpoints.hpp"
#include "core/history/service/history_service.hpp"
#include "core/project/binder/binder_create.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

class StepClock final : public stats::Clock {
 public:
  stats::LocalTime now() const override { return stats::LocalTime{seconds.load(), 0, 3600}; }
  std::atomic<std::int64_t> seconds{1'700'000'000};
};

struct GitRun {
  int status = -1;
  std::string out;
};

// Runs the git command line with the user's own settings out of the way.
inline GitRun run_git(const std::filesystem::path& dir, std::string_view args) {
  const std::string cmd = "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -C '" + dir.string() + "' " +
                          std::string(args) + " 2>&1";
  GitRun r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline history::HistoryOptions quiet_options(const std::filesystem::path& repos,
                                             std::shared_ptr<const stats::Clock> clock) {
  history::HistoryOptions o = history::new_checkpoint_schedule(repos);
  o.sync_roots.clear();
  o.clock = std::move(clock);
  o.start_worker = false;
  o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return o;
}

struct HistoryProject {
  TempDir dir;
  // Whatever the project folder stands on (a mount), let go once the project
  // has closed and before the folder is removed.
  std::shared_ptr<void> underneath;
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  LoadedProject loaded;
  std::unique_ptr<FolderWatcher> watcher;

  explicit HistoryProject(bool with_history = true) : HistoryProject([](HistoryProject&) {}, with_history) {}
  // `prepare` runs before the project is made in root().
  explicit HistoryProject(const std::function<void(HistoryProject&)>& prepare, bool with_history = true) {
    prepare(*this);
    auto made = project::create(root(), "Book");
    EXPECT_TRUE(made) << made.error().message();
    loaded = std::move(*made);
    loaded.handle->running->store(true);
    if (with_history) open_history();
  }
  void open_history() { history::open_history(handle(), quiet_options(dir / "repos", clock)); }
  void reopen() {
    auto again = project::open(root());
    ASSERT_TRUE(again) << again.error().message();
    loaded = std::move(*again);
    loaded.handle->running->store(true);
    open_history();
  }
  // A folder watcher whose journal the checkpoints take, as in an open
  // project.
  void watch() {
    auto started = FolderWatcher::start(root(), [](const WatchBatch&) {});
    ASSERT_TRUE(started) << started.error().text;
    watcher = std::move(*started);
    attach(watcher->journal());
  }
  void attach(std::shared_ptr<ChangeJournal> journal) {
    std::unique_lock lock = history::lock_history(handle());
    handle().history.journal = std::move(journal);
  }
  std::filesystem::path root() const { return dir / "book"; }
  ProjectStore& store() { return loaded.store->store; }
  ProjectHandle& handle() { return *loaded.handle; }
  GitRun git(std::string_view args) { return run_git(root(), args); }
  std::string git_out(std::string_view args) {
    GitRun r = git(args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.out;
    return r.out;
  }
  // A document in the manuscript with the body written through the store.
  std::string add_doc(std::string_view title, std::string_view body) {
    auto made = binder::create_node_op(handle(), store().index.root, NodeKind::doc, title, std::nullopt,
                                       std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << made.error().message();
    if (!made) return {};
    write(made->id, body);
    return made->id;
  }
  void write(const std::string& id, std::string_view body) {
    StoreGuard store = project::lock_store_via_handle(handle());
    auto done = project::replace_body(*store, id, body);
    EXPECT_TRUE(done) << done.error().message();
  }
  std::string path_of(const std::string& id) { return store().index.entries.at(id).path; }
  std::optional<Version> checkpoint(CheckpointReason reason = CheckpointReason::manual) {
    auto made = history::make_checkpoint(handle(), reason);
    EXPECT_TRUE(made) << made.error().message();
    return made ? *made : std::nullopt;
  }
};

// The tree git makes of the folder as it is, staged afresh into an index of
// its own: every file read, filtered and hashed by the command line.
inline std::string tree_staged_afresh(HistoryProject& p) {
  const std::filesystem::path scratch = p.dir / "scratch-index";
  std::filesystem::remove(scratch);
  const std::string with = "env GIT_INDEX_FILE='" + scratch.string() + "' git ";
  const std::string cmd = "cd '" + p.root().string() + "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " + with +
                          "add -A && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null " + with + "write-tree";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return {};
  char buf[128] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  ::pclose(f);
  return out;
}

}  // namespace zazuv::testing
