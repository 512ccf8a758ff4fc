// BLAKE3 throughput over a 64 MiB buffer, with the kernel chosen at run time
// and with each kernel forced.
//
//   bench_blake3 --write-input PATH   writes the same input to PATH and
//                                     prints its hash (for the run script)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/hash/blake3.hpp"
#include "base/hash/blake3_kernels.hpp"
#include "base/hash/hash_hex.hpp"

namespace {

using zazuv::hash::detail::SimdLevel;

constexpr std::size_t kInputSize = 64u << 20;

const std::string& input() {
  static const std::string bytes = [] {
    std::string s(kInputSize, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
    return s;
  }();
  return bytes;
}

void hash_input(benchmark::State& state) {
  const std::string& in = input();
  for (auto _ : state) benchmark::DoNotOptimize(zazuv::hash::blake3(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

void BM_Blake3(benchmark::State& state) { hash_input(state); }
BENCHMARK(BM_Blake3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blake3Kernel(benchmark::State& state) {
  const auto level = static_cast<SimdLevel>(state.range(0));
  if (level > zazuv::hash::detail::detected_simd_level()) {
    state.SkipWithError("kernel not supported by this processor");
    for (auto _ : state) {
    }
    return;
  }
  zazuv::hash::detail::set_simd_level(level);
  hash_input(state);
  zazuv::hash::detail::set_simd_level(zazuv::hash::detail::detected_simd_level());
}
BENCHMARK(BM_Blake3Kernel)
    ->ArgName("level")
    ->Arg(static_cast<int>(SimdLevel::portable))
    ->Arg(static_cast<int>(SimdLevel::sse41))
    ->Arg(static_cast<int>(SimdLevel::avx2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int write_input(const char* path) {
  std::ofstream out(path, std::ios::binary);
  out.write(input().data(), static_cast<std::streamsize>(input().size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::printf("%s\n", zazuv::project::hash_hex(input()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-input") == 0) return write_input(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
