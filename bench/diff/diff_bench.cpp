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
#include "core/diff/diff.hpp"

namespace {

constexpr std::size_t kWords = 200'000;

struct Pair {
  std::string old_text;
  std::string new_text;
  std::size_t edits = 0;
};

// The same prose twice; in the new text one word in a hundred is replaced,
// dropped or doubled.
const Pair& pair() {
  static const Pair p = [] {
    using zazuv::bench::detail::Rng;
    const auto& words = zazuv::bench::detail::plain_words();
    Rng rng(7);
    Pair out;
    for (std::size_t i = 0; i < kWords; ++i) {
      const std::string_view w = words[rng.below(words.size())];
      const char* gap = (i % 12 == 11) ? "\n" : " ";
      out.old_text.append(w).append(gap);
      if (rng.below(100) != 0) {
        out.new_text.append(w).append(gap);
        continue;
      }
      ++out.edits;
      switch (rng.below(3)) {
        case 0: out.new_text.append(words[rng.below(words.size())]).append(gap); break;
        case 1: break;
        default: out.new_text.append(w).append(" ").append(w).append(gap); break;
      }
    }
    return out;
  }();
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
