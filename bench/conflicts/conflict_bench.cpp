// Comparing a 5,000-word chapter with the conflict copy a sync service left
// beside it (about 2% of its words edited): the whole conflict_compare core
// (listing, both texts read and hashed, the planned resolution checked, the
// diff) at word and at character granularity, and the word diff alone.
//
//   bench_conflicts --write-pair DIR   writes old.txt and new.txt (the two
//                                      bodies) and prints the edited words
//   bench_conflicts [benchmark flags]  runs the benchmarks

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/book_gen.hpp"
#include "common/edited_pair.hpp"
#include "core/conflicts/resolve/conflict_compare.hpp"
#include "core/diff/diff.hpp"
#include "core/project/binder/binder_create.hpp"
#include "core/project/conflicts/copy_store.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace {

constexpr std::size_t kWords = 5'000;

using Pair = zazuv::bench::EditedPair;

const Pair& pair() {
  static const Pair p = zazuv::bench::edited_pair(kWords, 50, 11);
  return p;
}

// A project with the chapter and its copy taken in.
struct Book {
  std::filesystem::path dir;
  zazuv::LoadedProject loaded;
  std::string conflict;

  Book() {
    char tmpl[] = "/tmp/zazuv-bench-conflicts-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto made = zazuv::project::create(dir / "book", "Book");
    if (!made) throw std::runtime_error(made.error().message());
    loaded = std::move(*made);
    zazuv::ProjectHandle& h = *loaded.handle;
    auto node = zazuv::binder::create_node_op(h, loaded.store->store.index.root, zazuv::NodeKind::doc, "Chapter",
                                              std::nullopt, std::nullopt, std::nullopt);
    if (!node) throw std::runtime_error(node.error().message());
    zazuv::StoreGuard store = zazuv::project::lock_store_via_handle(h);
    (void)zazuv::project::replace_body(*store, node->id, pair().old_text);
    const std::string path = store->index.entries.at(node->id).path;
    std::ifstream in(dir / "book" / path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.size() - pair().old_text.size(), pair().old_text.size(), pair().new_text);
    const std::string copy = path.substr(0, path.size() - 3) + " (Laptop's conflicted copy 2024-01-02).md";
    zazuv::bench::detail::write_file(dir / "book" / copy, text);
    auto stored = zazuv::conflicts::store_conflict_copies(store->files, {copy}, store->clock->now());
    if (stored.size() != 1) throw std::runtime_error("the copy was not taken in");
    conflict = stored[0];
  }
  ~Book() { std::filesystem::remove_all(dir); }
};

Book& book() {
  static Book b;
  return b;
}

void compare(benchmark::State& state, zazuv::DiffGranularity granularity) {
  Book& b = book();
  for (auto _ : state) {
    auto c = zazuv::conflicts::compare_conflict(*b.loaded.handle, std::nullopt, b.conflict, granularity);
    if (!c) state.SkipWithError(c.error().message().c_str());
    benchmark::DoNotOptimize(c);
  }
}

void BM_CompareConflictWords(benchmark::State& state) { compare(state, zazuv::DiffGranularity::word); }
BENCHMARK(BM_CompareConflictWords)->Unit(benchmark::kMillisecond);

void BM_CompareConflictChars(benchmark::State& state) { compare(state, zazuv::DiffGranularity::char_); }
BENCHMARK(BM_CompareConflictChars)->Unit(benchmark::kMillisecond);

void BM_DiffWords(benchmark::State& state) {
  const Pair& p = pair();
  for (auto _ : state) {
    zazuv::Diff d = zazuv::diff::diff_with_counts(p.old_text, p.new_text, zazuv::DiffGranularity::word);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DiffWords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pair") == 0) {
    const std::filesystem::path dir = argv[2];
    zazuv::bench::detail::write_file(dir / "old.txt", pair().old_text);
    zazuv::bench::detail::write_file(dir / "new.txt", pair().new_text);
    std::printf("%zu\n", pair().edits);
    return 0;
  }
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
