#pragma once
// A new project on disk behind a fault-injecting file layer, for the binder
// operation tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/project/binder/binder_create.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

struct BinderProject {
  TempDir dir;
  std::shared_ptr<FaultFileAccess> fa = std::make_shared<FaultFileAccess>();
  LoadedProject loaded;

  BinderProject() {
    auto made = project::create_project(fa, dir / "book", "Book");
    EXPECT_TRUE(made) << made.error().message();
    loaded = std::move(*made);
  }
  std::filesystem::path root() const { return dir / "book"; }
  ProjectStore& store() { return loaded.store->store; }
  ProjectHandle& handle() { return *loaded.handle; }
  const BinderIndex& index() { return store().index; }
  std::string manuscript() { return store().index.root; }
  // Files put on disk behind the program's back, then taken in.
  void put(std::string_view rel, std::string_view bytes) {
    std::filesystem::create_directories((root() / rel).parent_path());
    put_file(root() / rel, bytes);
  }
  void mkdir(std::string_view rel) { std::filesystem::create_directories(root() / rel); }
  void rescan() { ASSERT_TRUE(project::rescan(store())); }
  std::string read(std::string_view rel) { return slurp(root() / rel); }
  bool exists(std::string_view rel) { return std::filesystem::exists(root() / rel); }
  // The id of the node at a path; fails the test when there is none.
  std::string id_at(std::string_view path) {
    auto id = store::id_by_path(index(), path);
    EXPECT_TRUE(id) << "no node at " << path;
    return id.value_or("");
  }
  const IndexEntry& at(std::string_view path) { return index().entries.at(id_at(path)); }
};

// Creates a node through the binder operation; fails the test when it can't.
inline std::string make_node(BinderProject& p, std::string_view parent, NodeKind kind, std::string_view title) {
  auto made = binder::create_node_op(p.handle(), parent, kind, title, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(made) << made.error().message();
  return made ? made->id : std::string();
}

// The order line of a folder's _folder.yaml as it stands on disk.
inline std::vector<std::string> order_on_disk(BinderProject& p, std::string_view folder) {
  auto meta = binder::parse_folder_file(p.read(std::string(folder) + "/_folder.yaml"));
  EXPECT_TRUE(meta);
  return meta ? meta->order : std::vector<std::string>{};
}

inline std::string capture_stderr(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace zazuv::testing
