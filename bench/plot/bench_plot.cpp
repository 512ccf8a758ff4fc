// Saving a board of 2,000 nodes and 3,000 edges, and one plot edit in a
// zazuv.yaml of 500 lines, each beside writing the same bytes once through
// the same atomic file write.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/fs/disk_file_access.hpp"
#include "core/boards/boards.hpp"
#include "core/plot/plot_edit.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_files.hpp"

namespace {

using namespace zazuv;

constexpr int kNodes = 2000;
constexpr int kEdges = 3000;
constexpr int kYamlLines = 500;

// The fixture the four benchmarks share: book() fills it once, and the benchmarks only read its
// members, though they do write to the project on disk that the handle stands for.
struct Book {
  std::filesystem::path root;
  HandlePtr handle;
  std::vector<BoardNode> nodes;
  std::vector<BoardEdge> edges;
  std::string board_text;
  std::string part;  // the manuscript folder of the plot columns
};

// The node depends on i alone, so each run gets the same board. Nodes fill a grid 50 wide: node
// 120 lands in column 20, row 2, at x 6400, y 360. The 320 by 180 step leaves 20 units between the
// 300 by 160 cards.
BoardNode make_node(int i) {
  BoardNode n;
  n.id = fmt::format("node{:05}", i);
  n.type = i % 4 == 0 ? BoardNodeKind::file : BoardNodeKind::text;
  n.x = {(i % 50) * 320};
  n.y = {(i / 50) * 180};
  n.width = {300};
  n.height = {160};
  if (n.type == BoardNodeKind::file) n.file = fmt::format("codex/characters/p{:04}.md", i);
  else n.text = fmt::format("A note about the \"{}\" thread, card {}", i % 7, i);
  // Since i is a multiple of 3 here, i % 6 is 0 or 3, and the colour is "1" or "4".
  if (i % 3 == 0) n.color = std::to_string(i % 6 + 1);
  return n;
}

// Both ends are taken modulo kNodes, so an edge always names a node that make_node produced: edge
// 300 runs from node 300 to 2101 % 2000 = 101. Edges from 2000 on repeat the ends of the first
// thousand under ids of their own.
BoardEdge make_edge(int i) {
  BoardEdge e;
  e.id = fmt::format("edge{:05}", i);
  e.from_node = fmt::format("node{:05}", i % kNodes);
  e.to_node = fmt::format("node{:05}", (i * 7 + 1) % kNodes);
  e.from_side = "right";
  e.to_side = "left";
  if (i % 5 == 0) e.zazuv_kind = BoardEdgeKind::tension;
  if (i % 4 == 0) e.label = fmt::format("link {}", i);
  return e;
}

// A hand-written project file of 500 lines: tags, fields, plotlines, a plot
// block with custom beats kept aside and columns, and comments.
std::string project_file(const std::string& part) {
  std::string out = "format: 1\nid: benchbook\ntitle: Bench\nlang: en\n# labels of the scenes\nlabels:\n";
  for (int i = 0; i < 60; ++i) out += fmt::format("  - {{ id: label{}, name: Label {}, color: ai }}\n", i, i);
  out += "statuses:\n";
  for (int i = 0; i < 60; ++i) out += fmt::format("  - status{}\n", i);
  out += "plotlines:\n";
  for (int i = 0; i < 100; ++i) out += fmt::format("  - {{ id: line{}, name: Line {} }}  # thread {}\n", i, i, i);
  out += "plot:\n  structure: three-act\n  beats:\n";
  for (int i = 0; i < 100; ++i) out += fmt::format("    - {{ id: beat{}, name: Beat {}, at: {} }}\n", i, i, i % 100);
  out += "  columns:\n";
  for (int i = 0; i < 100; ++i)
    out += fmt::format("    - {{ id: col{:05}, title: Column {}, parent: {} }}\n", i, i, part);
  // The blocks above come to 432 lines, so notes 432 to 499 fill the file up to kYamlLines.
  // Lengthening a block shortens this padding; past 500 lines there is none and the file simply
  // grows.
  std::size_t lines = std::count(out.begin(), out.end(), '\n');
  for (std::size_t i = lines; i < kYamlLines; ++i) out += fmt::format("# note {}\n", i);
  return out;
}

// Built on the first call, before that benchmark enters its timed loop, and kept until the process
// ends. A failed step aborts, as no figure would mean anything without the project.
Book& book() {
  static Book b = [] {
    Book out;
    out.root = std::filesystem::temp_directory_path() / fmt::format("zazuv-bench-plot-{}", ::getpid());
    std::filesystem::remove_all(out.root);
    auto fa = std::make_shared<DiskFileAccess>();
    auto made = project::create_project(fa, out.root, "Bench");
    if (!made) std::abort();
    // The folder has to exist before the project is opened, because its id is looked up in the
    // index below.
    std::filesystem::create_directories(out.root / "manuscript" / "Part One");
    auto loaded = project::open_with(fa, out.root);
    if (!loaded) std::abort();
    out.handle = loaded->handle;
    auto& store = out.handle->store->store;
    for (const auto& [id, entry] : store.index.entries)
      if (entry.path == "manuscript/Part One") out.part = id;
    if (out.part.empty()) std::abort();
    // Written only now because the columns name the folder's id as their parent, which is known
    // only after opening. The temporary stream closes at the end of the statement, so the text is
    // on file before a benchmark starts.
    std::ofstream(out.root / "zazuv.yaml", std::ios::binary) << project_file(out.part);
    for (int i = 0; i < kNodes; ++i) out.nodes.push_back(make_node(i));
    for (int i = 0; i < kEdges; ++i) out.edges.push_back(make_edge(i));
    // Rendered from the same nodes and edges that BM_SaveBoard passes, so the plain write and the
    // save are measured over the same content.
    out.board_text = boards::render_canvas(out.nodes, out.edges);
    if (!boards::create_board(*out.handle, "Big", {}, {})) std::abort();
    return out;
  }();
  return b;
}

// The floor for BM_SaveBoard: no rendering, just the ready text. The store is locked anew in each
// iteration, so taking the lock is part of the time.
void BM_WriteBoardBytes(benchmark::State& state) {
  Book& b = book();
  for (auto _ : state) {
    auto store = project::lock_store(*b.handle);
    if (!project::write_file(store->files, "codex/boards/Big.canvas", b.board_text)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.board_text.size()));
}
BENCHMARK(BM_WriteBoardBytes)->Unit(benchmark::kMillisecond);

// The command's core: the id checked, the revision compared, the board
// rendered and written, the codex index refreshed.
void BM_SaveBoard(benchmark::State& state) {
  Book& b = book();
  for (auto _ : state) {
    auto saved = boards::save_board(*b.handle, "Big", b.nodes, b.edges, std::nullopt);
    if (!saved) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(saved);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.board_text.size()));
}
BENCHMARK(BM_SaveBoard)->Unit(benchmark::kMillisecond);

void BM_WriteProjectFileBytes(benchmark::State& state) {
  Book& b = book();
  // Built ahead of the loop, so that only the lock and the write are timed.
  const std::string text = project_file(b.part);
  for (auto _ : state) {
    auto store = project::lock_store(*b.handle);
    if (!project::write_file(store->files, "zazuv.yaml", text)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteProjectFileBytes)->Unit(benchmark::kMillisecond);

// One column retitled: the file read and parsed, the settings checked, the
// plot block rewritten in place, read back and written.
void BM_PlotEdit(benchmark::State& state) {
  Book& b = book();
  int round = 0;
  for (auto _ : state) {
    auto store = project::lock_store(*b.handle);
    PlotConfig plot;
    plot.structure = PlotStructure{"three-act", {}};
    // The ids, titles and parent match the columns project_file writes, which leaves the one
    // retitled below as the column that differs. Building this configuration is timed too.
    for (int i = 0; i < 100; ++i)
      plot.columns.push_back({fmt::format("col{:05}", i), fmt::format("Column {}", i), b.part, std::nullopt});
    // The counter gives each iteration a title unlike the one before, so the edit always has a
    // change to store.
    plot.columns[50].title = fmt::format("Column retitled {}", ++round);
    if (!plot::store_plot(*store, plot)) state.SkipWithError("plot edit failed");
  }
}
BENCHMARK(BM_PlotEdit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The reason for a main of its own: the folder must outlive every benchmark, as they share it.
  // If none ran, book() builds the project here just to have it removed.
  std::filesystem::remove_all(book().root);
  return 0;
}
