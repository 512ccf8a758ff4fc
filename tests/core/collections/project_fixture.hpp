/*
 * Creates a project in a temporary folder, lets the derived test add documents, then opens it, so
 * that the index is built from files already on disk. Tests reach the project through handle_ and
 * the files through the put and text helpers.
 */
#pragma once
// A small project opened from disk, with its collections file at hand.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/collections/collections_file.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "support/temp_dir.hpp"

namespace zazuv::testing {

class CollectionsProject : public ::testing::Test {
 protected:
  // Documents written before the project is opened.
  virtual void add_files() {}

  void SetUp() override {
    ASSERT_TRUE(project::create(tmp_ / "book", "Book"));
    add_files();
    auto loaded = project::open(tmp_ / "book");
    ASSERT_TRUE(loaded) << loaded.error().message();
    handle_ = loaded->handle;
  }

  std::filesystem::path file() const { return tmp_ / "book/collections.yaml"; }
  void put(std::string_view rel, std::string_view text) { put_file(tmp_ / "book" / rel, text); }
  void put_collections(std::string_view text) { put_file(file(), text); }
  std::string collections_text() const { return slurp(file()); }

  // An unknown path gives an empty string, so callers should check for that before using the id.
  std::string id_of(std::string_view path) {
    StoreGuard store = project::lock_store_via_handle(*handle_);
    return store::id_by_path(store->index, path).value_or("");
  }

  // Declared before handle_, so it is destroyed after it and the folder outlasts the open project.
  TempDir tmp_;
  HandlePtr handle_;
};

}  // namespace zazuv::testing
