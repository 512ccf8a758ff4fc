/*
 * Builds a fresh project in a temporary folder and hands tests its store, its handle and short
 * helpers. A typical test adds a document, lets a conflict copy arrive, then uses the returned
 * conflict id to compare or resolve it and reads the files or the git log to see the effect.
 * Project and history share one step clock, so times come from the fixture and not from the
 * machine.
 */
#pragma once
// A project on disk behind a fault-injecting file layer, optionally with its
// history opened, and helpers to give it conflict copies the way the
// synchronisation services name them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/conflicts/resolve/conflict_compare.hpp"
#include "core/conflicts/resolve/resolve.hpp"
#include "core/history/service/history_fixture.hpp"
#include "core/project/conflicts/conflict_list.hpp"
#include "core/project/conflicts/copy_store.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

struct ConflictProject {
  // Declared first so that it is destroyed last, after the loaded project that works on files
  // inside it.
  TempDir dir;
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  std::shared_ptr<FaultFileAccess> fa = std::make_shared<FaultFileAccess>();
  LoadedProject loaded;

  explicit ConflictProject(bool with_history = true) {
    auto made = project::create_project(fa, root(), "Book");
    EXPECT_TRUE(made) << made.error().message();
    loaded = std::move(*made);
    loaded.handle->running->store(true);
    // Set before the history is opened, so both already run on the same clock by then.
    store().clock = clock;
    // The repos folder lies next to the book folder and not in it, so it is no part of the project
    // tree.
    if (with_history) history::open_history(handle(), quiet_options(dir / "repos", clock));
  }
  std::filesystem::path root() const { return dir / "book"; }
  ProjectStore& store() { return loaded.store->store; }
  ProjectHandle& handle() { return *loaded.handle; }
  std::string instance() { return store().open_context.instance; }

  std::string add_doc(std::string_view title, std::string_view body) {
    auto made = binder::create_node_op(handle(), store().index.root, NodeKind::doc, title, std::nullopt,
                                       std::nullopt, std::nullopt);
    EXPECT_TRUE(made) << made.error().message();
    if (!made) return {};
    // The lock is taken only after create_node_op, which works from the handle, and is held until
    // the body has been replaced.
    StoreGuard s = project::lock_store_via_handle(handle());
    auto done = project::replace_body(*s, made->id, body);
    EXPECT_TRUE(done) << done.error().message();
    return made->id;
  }
  // Looks the path up afresh on each call; an id that is not in the index makes at() throw.
  std::string path_of(const std::string& id) { return store().index.entries.at(id).path; }
  std::filesystem::path abs(std::string_view rel) const { return root() / std::string(rel); }
  std::string read(std::string_view rel) const {
    // Binary mode keeps line endings as they are on disk. A missing file reads as an empty string,
    // so use exists() to tell the two apart.
    std::ifstream in(abs(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(std::string_view rel) const { return std::filesystem::exists(abs(rel)); }
  void put(std::string_view rel, std::string_view bytes) const { put_file(abs(rel), bytes); }

  // Leaves the file beside the project as a service would, takes it in and
  // answers its conflict id.
  std::string arrive(std::string_view rel, std::string_view bytes) {
    put(rel, bytes);
    StoreGuard s = project::lock_store_via_handle(handle());
    // Names the one file to store instead of searching the project. The clock's time becomes part
    // of the stored name, which serves as the conflict id.
    auto stored = conflicts::store_conflict_copies(s->files, {std::string(rel)}, clock->now());
    EXPECT_EQ(stored.size(), 1u) << rel;
    return stored.empty() ? std::string() : stored[0];
  }

  ConflictCompare compare(const std::string& id, DiffGranularity g = DiffGranularity::word) {
    auto c = conflicts::compare_conflict(handle(), instance(), id, g);
    EXPECT_TRUE(c) << c.error().message();
    return c ? *c : ConflictCompare{};
  }

  std::vector<std::string> git_log_kinds() {
    // Prints the Zazuv-Kind trailer of each commit, newest first as git log orders them. The
    // single quotes keep the shell from reading the parentheses, and commits without the trailer
    // give blank lines, which are dropped below.
    GitRun r = run_git(root(), "log '--format=%(trailers:key=Zazuv-Kind,valueonly)'");
    std::vector<std::string> kinds;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) kinds.push_back(line);
    return kinds;
  }
};

inline Resolution mine() { return Resolution{Resolution::Mine{}}; }
inline Resolution theirs() { return Resolution{Resolution::Theirs{}}; }
inline Resolution merged(std::string text) { return Resolution{Resolution::Merged{std::move(text)}}; }

}  // namespace zazuv::testing
