// Compiling the synthetic 200,000-word book to Markdown, HTML, DOCX and EPUB.
//
//   bench_export --write FMT PATH  compiles the book to FMT (md, html, docx,
//                                  epub or pdf) at PATH and exits; the
//                                  Markdown is the peer's input
//   bench_export --pdf N           compiles the book to a5 PDF N times in a
//                                  row, the first one cold and each after it
//                                  with one more word in one scene, and
//                                  prints each wall time, the pages and the
//                                  engine's peak memory; then compiles the
//                                  last book on a fresh engine and compares
//                                  the bytes
//   bench_export [benchmark flags] runs the benchmarks

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/fs/disk_file_access.hpp"
#include "common/book_gen.hpp"
#include "core/export/compile_job.hpp"
#include "core/export/build_book.hpp"
#include "core/export/config_yaml.hpp"
#include "core/export/pdf/fonts.hpp"
#include "core/export/pdf/pdf_meta.hpp"
#include "core/export/pdf/pdf_writer.hpp"
#include "core/export/project_compile.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zazuv;

struct Fixture {
  fs::path dir;
  export_::CompileInput input;
  // The same book with one more line end at the end of every document: a
  // build replays each document that the build before it converted from
  // the same text, so compiles that take turns between the two convert
  // every document, as a first compile does.
  export_::CompileInput input_again;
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
    input_again = input;
    for (auto& [id, doc] : input_again.docs) doc.body += '\n';
  }
  ~Fixture() { fs::remove_all(dir); }
};

// The engine's peak resident size, from /proc, in KiB.
long engine_peak_kb(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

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
  bool again = false;
  for (auto _ : state) {
    auto r = export_::run_compile(again ? f.input_again : f.input, preset, target, disk, nullptr);
    again = !again;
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
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) {
    std::optional<CompileFormat> format;
    for (CompileFormat f : {CompileFormat::md, CompileFormat::html, CompileFormat::docx, CompileFormat::epub,
                            CompileFormat::pdf})
      if (export_::format_name(f) == argv[2]) format = f;
    if (!format) {
      std::fprintf(stderr, "unknown format %s\n", argv[2]);
      return 1;
    }
    DiskFileAccess disk;
    auto r = export_::run_compile(fixture().input, export_::default_preset(*format), argv[3], disk, nullptr);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--pdf") == 0) {
    DiskFileAccess disk;
    Fixture& f = fixture();
    CompilePreset preset = export_::default_preset(CompileFormat::pdf);
    preset.page = PageSize::a5;
    const int runs = std::max(1, std::atoi(argv[2]));
    auto cpu_ms = [](int who) {
      rusage u{};
      ::getrusage(who, &u);
      return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    // The scene edited before each compile after the first: one in the
    // middle of the book, a word put in at its middle.
    auto scene = f.input.docs.begin();
    std::advance(scene, f.input.docs.size() / 2);
    const fs::path target = f.dir / "out/book.pdf";
    bool same = true;
    for (int i = 0; i < runs; ++i) {
      if (i > 0) {
        std::string& body = scene->second.body;
        body.insert(body.find(' ', body.size() / 2), " edited" + std::to_string(i));
      }
      const double self0 = cpu_ms(RUSAGE_SELF);
      auto start = std::chrono::steady_clock::now();
      auto r = export_::run_compile(f.input, preset, target, disk, nullptr);
      auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const double self = cpu_ms(RUSAGE_SELF) - self0;
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
      }
      const auto session = pdf::EngineSession::shared().child();
      // CPU: ours (the book, its data, the identity step); the engine's
      // peak memory as the kernel counts it.
      std::printf("%s %.1f ms  cpu ours %.0f ms  pages %u  bytes %llu  engine pid %d peak %ld KiB\n",
                  i == 0 ? "first" : "edited", ms, self, r->pages.value_or(0),
                  static_cast<unsigned long long>(r->bytes), static_cast<int>(session),
                  engine_peak_kb(session));
    }
    // The last compile beside a fresh engine's compile of the same book:
    // the bytes must be the same.
    {
      export_::ExportBook book = export_::build_book(f.input, preset.front_matter, nullptr);
      const auto start = std::chrono::steady_clock::now();
      auto fresh = pdf::write_pdf(book, preset, pdf::embedded_fonts(), nullptr, pdf::EngineUse::fresh);
      const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!fresh) {
        std::fprintf(stderr, "%s\n", fresh.error().message().c_str());
        return 1;
      }
      std::ifstream file(target, std::ios::binary);
      const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      same = pdf::same_but_instance_id(kept, fresh->bytes);
      std::printf("fresh %.1f ms  (a new engine on the last edited book, identity step included)\n", ms);
      std::printf("same-bytes %s (all but the instance half of /ID, which qpdf seeds from the clock)\n",
                  same ? "yes" : "NO");
      // The identity step written directly beside qpdf doing it, on the
      // engine's own PDF of the book.
      auto where = pdf::locate_engine();
      if (!where) {
        std::fprintf(stderr, "%s\n", where.error().message().c_str());
        return 1;
      }
      auto raw = pdf::render(book, preset, pdf::embedded_fonts(), *where, nullptr);
      if (!raw) {
        std::fprintf(stderr, "%s\n", raw.error().message().c_str());
        return 1;
      }
      const std::string identifier = "zazuv-" + book.id;
      std::string direct, by_qpdf, why;
      bool direct_ok = false, qpdf_ok = false;
      double direct_ms = 1e9, qpdf_ms = 1e9;  // best of three
      for (int round = 0; round < 3; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        direct_ok = pdf::set_identity_direct(raw->answer.pdf, identifier, direct);
        const auto t1 = std::chrono::steady_clock::now();
        qpdf_ok = pdf::set_identity_qpdf(raw->answer.pdf, identifier, by_qpdf, why);
        const auto t2 = std::chrono::steady_clock::now();
        direct_ms = std::min(direct_ms, std::chrono::duration<double, std::milli>(t1 - t0).count());
        qpdf_ms = std::min(qpdf_ms, std::chrono::duration<double, std::milli>(t2 - t1).count());
      }
      const bool identical = direct_ok && qpdf_ok && pdf::same_but_instance_id(direct, by_qpdf);
      std::printf("identity-step direct %.1f ms  qpdf %.1f ms  same bytes as qpdf: %s\n", direct_ms, qpdf_ms,
                  identical ? "yes" : "NO");
      same = same && identical;
    }
    return same ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
