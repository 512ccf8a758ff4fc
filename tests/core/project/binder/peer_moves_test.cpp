// Two programs on one project, each with its own store over the folder: one
// moves nodes while the other plans from an index that has not seen it.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/project/binder/binder_move.hpp"
#include "core/project/documents/doc_io.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/binder_fixture.hpp"

namespace zazuv {
namespace {

namespace fs = std::filesystem;
using testing::BinderProject;
using testing::FaultOp;
using testing::FaultFileAccess;

// A book with two folders and a document in the first, and a second
// program's store opened on it.
struct TwoPrograms : ::testing::Test {
  BinderProject a;
  std::shared_ptr<FaultFileAccess> fb = std::make_shared<FaultFileAccess>();
  LoadedProject b;
  std::string first, second, doc;

  void SetUp() override {
    first = testing::make_node(a, a.manuscript(), NodeKind::folder, "First");
    second = testing::make_node(a, a.manuscript(), NodeKind::folder, "Second");
    doc = testing::make_node(a, first, NodeKind::doc, "Ferry");
    auto opened = project::open_with(fb, a.root());
    ASSERT_TRUE(opened) << opened.error().message();
    b = std::move(*opened);
  }
  ProjectStore& store_b() { return b.store->store; }
  std::string path_in_b(const std::string& id) {
    StoreGuard guard = project::lock_store(*b.handle);
    auto it = guard->index.entries.find(id);
    return it == guard->index.entries.end() ? std::string() : it->second.path;
  }
};

TEST_F(TwoPrograms, AWalkAMoveRanUnderIsMadeAgainUnderTheLock) {
  // While B's walk lists the second of the two folders, A moves the
  // document into the one not yet listed or out of the one already
  // listed: the walk alone would see it twice or not at all.
  std::mutex m;
  std::vector<std::string> listed;
  std::atomic<bool> moved = false;
  fb->before(FaultOp::ListDir, [&](const fs::path& p) {
    const std::string name = p.filename().string();
    if (name != "First" && name != "Second") return;
    {
      std::lock_guard hold(m);
      listed.push_back(name);
      if (listed.size() != 2 || moved) return;
    }
    moved = true;
    auto done = binder::move_node(a.handle(), doc, second, 0);
    ASSERT_TRUE(done) << done.error().message();
  });
  std::string said = testing::capture_stderr([&] {
    StoreGuard guard = project::lock_store(*b.handle);
    ASSERT_TRUE(project::rescan(*guard));
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ(said.find("adopted"), std::string::npos) << said;
  EXPECT_EQ(path_in_b(doc), "manuscript/Second/Ferry.md");
  EXPECT_NE(a.read("manuscript/Second/Ferry.md").find("id: " + doc), std::string::npos);
}

TEST_F(TwoPrograms, ACommandOnANodeTheOtherMovedActsWhereItIsNow) {
  ASSERT_TRUE(binder::move_node(a.handle(), doc, second, 0));
  // B has not looked at the folder since: its index still has the old path.
  EXPECT_EQ(path_in_b(doc), "manuscript/First/Ferry.md");
  auto read = project::read_doc_reply(*b.handle, doc);
  ASSERT_TRUE(read) << read.error().message();
  auto renamed = binder::rename_node(*b.handle, doc, "The Ferry");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_NE(a.read("manuscript/Second/Ferry.md").find("title: The Ferry"), std::string::npos);
  // A move into the folder where the node already is changes the order
  // only: no second file of the name.
  ASSERT_TRUE(binder::move_node(*b.handle, doc, second, 0));
  EXPECT_TRUE(a.exists("manuscript/Second/Ferry.md"));
  EXPECT_FALSE(a.exists("manuscript/Second/Ferry-2.md"));
  EXPECT_EQ(path_in_b(doc), "manuscript/Second/Ferry.md");
}

}  // namespace
}  // namespace zazuv
