#pragma once
// A project on disk with a few documents, opened through a FileAccess that
// can be made to fail, and a clock the test sets.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/project/lifecycle/project_lifecycle.hpp"
#include "support/fault_file_access.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

class SetClock final : public stats::Clock {
 public:
  stats::LocalTime now() const override { return at; }
  stats::LocalTime at = stats::at_local(1'700'000'000);
};

inline std::string captured_stderr(const std::function<void()>& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

class DocProject : public ::testing::Test {
 protected:
  // Files to put into the project (created on the first call) before it is
  // opened anew, relative to its root.
  void open_with(std::initializer_list<std::pair<std::string_view, std::string_view>> docs) {
    if (!std::filesystem::exists(root() / "zazuv.yaml")) {
      auto created = project::create_project(fa, root(), "Book");
      ASSERT_TRUE(created) << created.error().message();
    }
    for (const auto& [rel, text] : docs) put_file(root() / rel, text);
    auto loaded = project::open_with(fa, root());
    ASSERT_TRUE(loaded) << loaded.error().message();
    handle = loaded->handle;
    store().clock = clock;
    store().device_id = "dev";
  }
  std::filesystem::path root() const { return tmp / "book"; }
  ProjectStore& store() { return handle->store->store; }
  std::string file(std::string_view rel) const { return slurp(root() / rel); }
  std::string id_at(std::string_view rel) {
    auto id = store::id_by_path(store().index, rel);
    EXPECT_TRUE(id) << rel;
    return id.value_or("");
  }
  const DocEntry& entry(std::string_view id) { return *store().index.entries.at(std::string(id)).doc(); }

  TempDir tmp;
  std::shared_ptr<FaultFileAccess> fa = std::make_shared<FaultFileAccess>();
  std::shared_ptr<SetClock> clock = std::make_shared<SetClock>();
  HandlePtr handle;
};

}  // namespace zazuv::testing
