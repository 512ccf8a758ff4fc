// Compiling the synthetic 200,000-word book to Markdown, HTML, DOCX and EPUB.
//
//   bench_export --write-md PATH   compiles the book to Markdown at PATH (the
//                                  peer's input) and exits
//   bench_export [benchmark flags] runs the benchmarks

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "base/fs/disk_file_access.hpp"
#include "common/book_gen.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/config_yaml.hpp"
#include "core/export/project_compile.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zazuv;

struct Fixture {
  fs::path dir;
  export_::CompileInput input;
  Fixture() {
    dir = fs::temp_directory_path() / ("zazuv-bench-export-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    bench::generate_book(dir / "book");
    fs::create_directories(dir / "out");
    auto loaded = project::open(dir / "book");
    if (!loaded) {
      std::fprintf(stderr, "open failed: %s\n", loaded.error().message().c_str());
      std::exit(1);
    }
    StoreGuard store = project::lock_cell(*loaded->store);
    auto in = project::compile(*store, dir / "out/book.md", export_::default_preset(CompileFormat::md));
    if (!in) {
      std::fprintf(stderr, "compile input failed: %s\n", in.error().message().c_str());
      std::exit(1);
    }
    input = std::move(*in);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Compile(benchmark::State& state, CompileFormat format) {
  Fixture& f = fixture();
  DiskFileAccess disk;
  CompilePreset preset = export_::default_preset(format);
  fs::path target = f.dir / ("out/book." + std::string(export_::format_name(format)));
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto r = export_::run_compile(f.input, preset, target, disk, nullptr);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    bytes = r->bytes;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

BENCHMARK_CAPTURE(BM_Compile, md, CompileFormat::md)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compile, html, CompileFormat::html)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compile, docx, CompileFormat::docx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Compile, epub, CompileFormat::epub)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-md") == 0) {
    DiskFileAccess disk;
    auto r = export_::run_compile(fixture().input, export_::default_preset(CompileFormat::md), argv[2], disk, nullptr);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
