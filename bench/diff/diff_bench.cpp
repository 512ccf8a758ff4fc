// Comparing two versions of a 200,000-word book that differ in about 1% of
// their words, at word granularity: what the history, the revision rounds
// and the conflict views do for a whole manuscript.
//
//   bench_diff --write-pair DIR   writes old.txt and new.txt (prose, about
//                                 twelve words a line) and prints the count
//                                 of edited words
//   bench_diff [benchmark flags]  runs the benchmarks

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/book_gen.hpp"
#include "common/edited_pair.hpp"
#include "core/diff/diff.hpp"

namespace {

constexpr std::size_t kWords = 200'000;

using Pair = zazuv::bench::EditedPair;

const Pair& pair() {
  static const Pair p = zazuv::bench::edited_pair(kWords, 100, 7);
  return p;
}

void BM_DiffWords(benchmark::State& state) {
  const Pair& p = pair();
  for (auto _ : state) {
    zazuv::Diff d = zazuv::diff::diff_with_counts(p.old_text, p.new_text, zazuv::DiffGranularity::word);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.old_text.size() + p.new_text.size())));
}
BENCHMARK(BM_DiffWords)->Unit(benchmark::kMillisecond);

void BM_TokenizeWords(benchmark::State& state) {
  const Pair& p = pair();
  for (auto _ : state) {
    auto t = zazuv::diff::tokenize(p.old_text, zazuv::DiffGranularity::word);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.old_text.size()));
}
BENCHMARK(BM_TokenizeWords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-pair") == 0) {
    const std::filesystem::path dir = argv[2];
    std::ofstream(dir / "old.txt", std::ios::binary) << pair().old_text;
    std::ofstream(dir / "new.txt", std::ios::binary) << pair().new_text;
    std::printf("%zu\n", pair().edits);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
