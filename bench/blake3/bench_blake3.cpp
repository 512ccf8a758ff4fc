// BLAKE3 throughput: a 64 MiB input with the kernel chosen at run time and
// with each kernel forced, and document-sized inputs (6 KiB, 16 KiB).
//
//   bench_blake3 --write-input PATH   writes the 64 MiB input to PATH and
//                                     prints its hash (for the run script)
//   bench_blake3 --versus-b3sum FILE EMPTY RUNS [OFFICIAL]
//                                     prints our figures beside
//                                     `b3sum --num-threads 1` on FILE, and
//                                     the forced AVX2 kernel's beside the
//                                     file hasher OFFICIAL (the official C
//                                     code without AVX-512)
//
// The comparison is of CPU time, best of RUNS, in one run: b3sum maps the
// page-cached file and hashes the mapping, so ours does the same (open, map,
// hash, unmap each time); a peer's CPU time (user + sys of the child) is
// less its time on the empty file EMPTY, which is its start-up.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "base/hash/blake3.hpp"
#include "base/hash/blake3_kernels.hpp"
#include "base/hash/hash_hex.hpp"
#include "common/goal.hpp"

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

struct LevelGuard {
  explicit LevelGuard(SimdLevel l) { zazuv::hash::detail::set_simd_level(l); }
  ~LevelGuard() { zazuv::hash::detail::set_simd_level(zazuv::hash::detail::detected_simd_level()); }
};

void hash_bytes(benchmark::State& state, std::string_view in) {
  for (auto _ : state) benchmark::DoNotOptimize(zazuv::hash::blake3(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

bool supported(benchmark::State& state, SimdLevel level) {
  if (level <= zazuv::hash::detail::detected_simd_level()) return true;
  state.SkipWithError("kernel not supported by this processor");
  for (auto _ : state) {
  }
  return false;
}

void BM_Blake3(benchmark::State& state) { hash_bytes(state, input()); }
BENCHMARK(BM_Blake3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blake3Kernel(benchmark::State& state) {
  const auto level = static_cast<SimdLevel>(state.range(0));
  if (!supported(state, level)) return;
  LevelGuard guard(level);
  hash_bytes(state, input());
}
BENCHMARK(BM_Blake3Kernel)
    ->ArgName("level")
    ->Arg(static_cast<int>(SimdLevel::portable))
    ->Arg(static_cast<int>(SimdLevel::sse41))
    ->Arg(static_cast<int>(SimdLevel::avx2))
    ->Arg(static_cast<int>(SimdLevel::avx512))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A document body's size, one-shot, at each kernel level.
void BM_Blake3Small(benchmark::State& state) {
  const auto level = static_cast<SimdLevel>(state.range(1));
  if (!supported(state, level)) return;
  LevelGuard guard(level);
  hash_bytes(state, std::string_view(input()).substr(0, static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Blake3Small)
    ->ArgNames({"bytes", "level"})
    ->ArgsProduct({{1024, 6144, 16384}, {0, 1, 2}});

double thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// User + sys CPU time of one run of `argv` (its output dropped), spawned
// without copying this process's page tables.
double child_cpu_ns(char* const argv[]) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  if (spawned != 0 || ::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "blake3: %s did not run\n", argv[0]);
    std::exit(1);
  }
  return (static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec)) * 1e9 +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e3;
}

// `b3sum --num-threads 1 --no-names path`.
double b3sum_cpu_ns(const char* path) {
  char arg0[] = "b3sum", arg1[] = "--num-threads", arg2[] = "1", arg3[] = "--no-names";
  char* args[] = {arg0, arg1, arg2, arg3, const_cast<char*>(path), nullptr};
  return child_cpu_ns(args);
}

// The official C implementation's file hasher `hasher path`.
double official_cpu_ns(const char* hasher, const char* path) {
  char* args[] = {const_cast<char*>(hasher), const_cast<char*>(path), nullptr};
  return child_cpu_ns(args);
}

// Thread CPU time of opening, mapping, hashing and unmapping `path`.
double mapped_cpu_ns(const char* path, std::size_t& size) {
  const double t0 = thread_cpu_ns();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "blake3: cannot read %s\n", path);
    std::exit(1);
  }
  size = static_cast<std::size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    std::fprintf(stderr, "blake3: cannot map %s\n", path);
    std::exit(1);
  }
  benchmark::DoNotOptimize(zazuv::hash::blake3(std::string_view(static_cast<const char*>(p), size)));
  ::munmap(p, size);
  ::close(fd);
  return thread_cpu_ns() - t0;
}

// Best thread CPU time of hashing `in` `times` times over.
double best_hash_ns(std::string_view in, int times, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const double t0 = thread_cpu_ns();
    for (int i = 0; i < times; ++i) benchmark::DoNotOptimize(zazuv::hash::blake3(in));
    best = std::min(best, (thread_cpu_ns() - t0) / times);
  }
  return best;
}

double mb_per_s(std::size_t bytes, double ns) { return static_cast<double>(bytes) / ns * 1e3; }

struct Best {
  double ns = 1e300;
  void add(double t) { ns = std::min(ns, t); }
};

// A peer's time less its start-up (its time on the empty file).
double less_startup(const Best& run, const Best& startup) {
  return run.ns - startup.ns > 0 ? run.ns - startup.ns : run.ns;
}

// Every figure is a best over the same rounds: each round times the peers
// and each of ours once, one right after the other. This machine's speed
// drifts by a fifth over a second or two when other work runs on it, so a
// figure taken in a burst of its own, before or after the others, would
// compare its own moment with theirs.
int versus_b3sum(const char* file, const char* empty, const char* official, int runs) {
  using zazuv::hash::detail::detected_simd_level;
  std::size_t size = 0;
  mapped_cpu_ns(file, size);  // into the page cache
  b3sum_cpu_ns(file);
  if (official != nullptr) official_cpu_ns(official, file);
  constexpr SimdLevel kLevels[] = {SimdLevel::portable, SimdLevel::sse41, SimdLevel::avx2, SimdLevel::avx512};
  Best startup, peer, official_startup, official_run, mapped, memory, avx2_mapped, avx512_mapped, forced[4];
  const std::string& in = input();
  for (int r = 0; r < runs; ++r) {
    startup.add(b3sum_cpu_ns(empty));
    peer.add(b3sum_cpu_ns(file));
    mapped.add(mapped_cpu_ns(file, size));
    memory.add(best_hash_ns(in, 1, 1));
    for (SimdLevel level : kLevels) {
      if (level > detected_simd_level()) continue;
      LevelGuard guard(level);
      forced[static_cast<int>(level)].add(best_hash_ns(in, 1, 1));
      if (level == SimdLevel::avx2 && official != nullptr) {
        official_startup.add(official_cpu_ns(official, empty));
        official_run.add(official_cpu_ns(official, file));
        avx2_mapped.add(mapped_cpu_ns(file, size));
      }
      if (level == SimdLevel::avx512) avx512_mapped.add(mapped_cpu_ns(file, size));
    }
  }
  const double peer_mbs = mb_per_s(size, less_startup(peer, startup));
  std::printf("  CPU time, best of %d; b3sum less its start-up (%.1f ms)\n", runs, startup.ns / 1e6);
  std::printf("  b3sum --num-threads 1, mapped file   %6.0f MB/s\n", peer_mbs);
  std::printf("  zazuv blake3, mapped file            %6.0f MB/s   ratio %.2f of b3sum\n", mb_per_s(size, mapped.ns),
              mb_per_s(size, mapped.ns) / peer_mbs);
  zazuv::bench::goal_at_least(mb_per_s(size, mapped.ns) / peer_mbs, 1.0);
  std::printf("  zazuv blake3, in memory              %6.0f MB/s   ratio %.2f of b3sum\n", mb_per_s(in.size(), memory.ns),
              mb_per_s(in.size(), memory.ns) / peer_mbs);
  const char* names[] = {"portable", "sse4.1", "avx2", "avx-512"};
  for (SimdLevel level : kLevels) {
    if (level > detected_simd_level()) continue;
    const double mbs = mb_per_s(in.size(), forced[static_cast<int>(level)].ns);
    std::printf("    %-8s kernel forced, in memory %6.0f MB/s   ratio %.2f of b3sum\n", names[static_cast<int>(level)],
                mbs, mbs / peer_mbs);
  }
  // The goals compare like with like: b3sum hashes the mapped file, and on
  // a virtual machine the page cache's memory can be faster or slower to
  // read than this process's own (here a tenth faster, the same code on
  // both in one process).
  if (detected_simd_level() >= SimdLevel::avx512) {
    const double mbs = mb_per_s(size, avx512_mapped.ns);
    std::printf("    avx-512  kernel forced, mapped file %5.0f MB/s   ratio %.2f of b3sum\n", mbs, mbs / peer_mbs);
    zazuv::bench::goal_at_least(mbs / peer_mbs, 1.0);
  }
  if (detected_simd_level() >= SimdLevel::avx2) {
    if (official == nullptr) {
      std::printf("  official C, AVX-512 off: not built (ZAZUV_BENCH=1 scripts/setup installs its sources)\n");
    } else {
      // b3sum takes AVX-512 where it can; the AVX2 kernel's peer is the
      // official C code built without it, on the same mapped file.
      const double official_mbs = mb_per_s(size, less_startup(official_run, official_startup));
      const double ours = mb_per_s(size, avx2_mapped.ns);
      std::printf("  official C, AVX-512 off, mapped file %6.0f MB/s   (start-up %.1f ms)\n", official_mbs,
                  official_startup.ns / 1e6);
      std::printf("    avx2     kernel forced, mapped file %5.0f MB/s   ratio %.2f of official C\n", ours,
                  ours / official_mbs);
      zazuv::bench::goal_at_least(ours / official_mbs, 1.0);
    }
  }
  for (std::size_t n : {std::size_t{6} << 10, std::size_t{16} << 10}) {
    const std::string_view body = std::string_view(in).substr(0, n);
    const int times = static_cast<int>((8u << 20) / n);
    const double ours = best_hash_ns(body, times, runs);
    double portable = 0;
    {
      LevelGuard guard(SimdLevel::portable);
      portable = best_hash_ns(body, times, runs);
    }
    std::printf("  %2zu KiB, one-shot: %6.2f us  %5.0f MB/s   portable kernels %6.2f us  %5.0f MB/s   %.2fx\n", n >> 10,
                ours / 1e3, mb_per_s(n, ours), portable / 1e3, mb_per_s(n, portable), portable / ours);
  }
  return 0;
}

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
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "--versus-b3sum") == 0)
    return versus_b3sum(argv[2], argv[3], argc == 6 ? argv[5] : nullptr, std::max(1, std::atoi(argv[4])));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
