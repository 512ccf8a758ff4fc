/*
 * SetUp writes the files and opens the project; a test then changes the disk through put and
 * passes the same relative paths to changes. That call locks the store, runs one batch and returns
 * its events. Opening another folder replaces the loaded project but leaves root, and so at and
 * put, as they were.
 */
#pragma once
// A small opened project for the watch tests: two scenes, the codex mention
// index installed as the program does, and batches made as the folder
// watcher makes them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/codex/mention_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/watch/handle_changes.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

// Makes one event per path, all of the same kind, and leaves the batch's errors empty.
inline WatchBatch batch_of(std::vector<std::filesystem::path> paths, WatchEventKind kind = WatchEventKind::Modify) {
  WatchBatch batch;
  for (auto& p : paths) batch.events.push_back(WatchEvent{kind, {std::move(p)}});
  return batch;
}

inline std::vector<ProjectEvent::Kind> kinds_of(const std::vector<ProjectEvent>& events) {
  std::vector<ProjectEvent::Kind> out;
  for (const ProjectEvent& e : events) out.push_back(e.kind);
  return out;
}

inline std::string scene(std::string_view id, std::string_view body) {
  return "---\nid: " + std::string(id) + "\n---\n" + std::string(body);
}

struct WatchFixture : ::testing::Test {
  // Declaration order matters: root is built from tmp, and loaded is destroyed before tmp.
  TempDir tmp;
  std::filesystem::path root = tmp / "book";
  LoadedProject loaded;

  void SetUp() override {
    put_file(root / "zazuv.yaml", "id: p1\ntitle: Rain\n");
    put_file(root / "manuscript/One.md", scene("one00001", "The first scene.\n"));
    put_file(root / "manuscript/Two.md", scene("two00001", "The second scene.\n"));
    open_at(root);
  }

  void open_at(const std::filesystem::path& folder) {
    auto opened = project::open(folder);
    // A failed assertion returns from open_at only, leaving loaded as it was.
    ASSERT_TRUE(opened) << opened.error().message();
    loaded = std::move(*opened);
    codex::install_mention_index(store());
  }

  ProjectStore& store() { return loaded.store->store; }
  std::filesystem::path at(std::string_view rel) const { return root / rel; }
  void put(std::string_view rel, std::string_view bytes) const { put_file(at(rel), bytes); }

  // The events of one batch of the given project-relative paths.
  std::vector<ProjectEvent> changes(std::vector<std::string_view> rels) {
    std::vector<std::filesystem::path> paths;
    for (auto rel : rels) paths.push_back(at(rel));
    StoreGuard guard = project::lock_cell(*loaded.store);
    // Paths go in as Modify even when the file was just created or removed, so the outcome rests
    // on what is on disk.
    return watch::changes_of(*guard, batch_of(std::move(paths)));
  }
};

}  // namespace zazuv::testing
