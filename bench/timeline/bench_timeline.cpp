// The timeline of a large book: the snapshot of 5,000 events, 300 dated
// scenes and 40 characters with their lives, and one event changed in place
// in that timeline.yaml, each beside reading and parsing timeline.yaml once.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/fs/disk_file_access.hpp"
#include "core/codex/mention_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/timeline/event_ops.hpp"
#include "core/timeline/snapshot.hpp"
#include "core/timeline/timeline_file.hpp"

namespace {

using namespace zazuv;

// The checks below lean on these counts: a parse must give exactly 5,000 events, a snapshot at
// least 5,000 + 300 = 5,300 items.
constexpr int kEvents = 5000;
constexpr int kScenes = 300;
constexpr int kCharacters = 40;

// An ofstream does not create folders, so they are made first. The temporary stream closes at the
// end of its statement, so the file is complete before the next step.
void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Scenes and events refer to characters by this text, not by id, so titles and participants must
// come from the same function.
std::string character_name(int i) { return fmt::format("Person {}", i); }

struct Book {
  std::filesystem::path root;
  HandlePtr handle;
};

// Built on the first call and shared by the benchmarks, which call it before their timed loops, so
// the building is not measured. Title edits made by one benchmark stay in timeline.yaml for the
// next.
Book& book() {
  static Book b = [] {
    Book out;
    out.root = std::filesystem::temp_directory_path() / fmt::format("zazuv-bench-timeline-{}", ::getpid());
    std::filesystem::remove_all(out.root);
    auto fa = std::make_shared<DiskFileAccess>();
    if (!project::create_project(fa, out.root, "Bench")) std::abort();
    for (int i = 0; i < kCharacters; ++i) {
      write(out.root / fmt::format("codex/characters/p{:03}.md", i),
            fmt::format("---\nid: chr{:05}\ntitle: {}\nmeta:\n  born: {}-03-01\n  died: {}-11-20\n---\n", i,
                        character_name(i), 1700 + i, 1790 + i));
    }
    for (int i = 0; i < kScenes; ++i) {
      // Scene 25 goes to ch02/s025.md, dated 1742-02-26, with Person 25 as pov and Persons 26 and
      // 32 taking part. Days stop at 28, so each date exists in its month.
      write(out.root / fmt::format("manuscript/ch{:02}/s{:03}.md", i / 10, i),
            fmt::format("---\nid: scn{:05}\ntitle: Scene {}\nmeta:\n  when: {}-{:02}-{:02}T09:30\n  pov: {}\n"
                        "  participants: [{}, {}]\n  plotlines: [main]\n---\nText.\n",
                        i, i, 1740 + i / 12, i % 12 + 1, i % 28 + 1, character_name(i % kCharacters),
                        character_name((i + 1) % kCharacters), character_name((i + 7) % kCharacters)));
    }
    std::string events = "# the timeline\nevents:\n";
    for (int i = 0; i < kEvents; ++i) {
      // Fifty events share a year while the month steps with each one, so file order is not date
      // order: event 11 falls on 1700-12-12 and event 12 on 1700-01-13.
      events += fmt::format(
          "  - id: ev{:06}\n    title: Event {}\n    when: {}-{:02}-{:02}\n    participants: [{}]\n"
          "    location: Harbour\n",
          i, i, 1700 + i / 50, i % 12 + 1, i % 28 + 1, character_name(i % kCharacters));
    }
    write(out.root / "timeline.yaml", events);
    auto loaded = project::open_with(fa, out.root);
    if (!loaded) std::abort();
    out.handle = loaded->handle;
    codex::install_mention_index(out.handle->store->store);
    codex::rebuild_mention_index(out.handle->store->store, false);
    return out;
  }();
  return b;
}

void BM_ReadAndParseTimeline(benchmark::State& state) {
  const Book& b = book();
  for (auto _ : state) {
    // Opened anew in each round, so the file read is timed along with the parse.
    std::ifstream in(b.root / "timeline.yaml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto file = timeline::parse_timeline_text(text);
    if (!file || file->events.size() != kEvents) state.SkipWithError("timeline.yaml did not read");
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_ReadAndParseTimeline)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  Book& b = book();
  for (auto _ : state) {
    auto s = timeline::snapshot(*b.handle);
    if (!s || s->items.size() < kEvents + kScenes) state.SkipWithError("snapshot failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// The file layer alone: the item's lines merged, read back, written.
void BM_InPlaceEventEdit(benchmark::State& state) {
  Book& b = book();
  int round = 0;
  for (auto _ : state) {
    auto store = project::lock_store(*b.handle);
    // The store stays locked from before this load until the round ends, and the locking is timed
    // too.
    auto file = timeline::load_events_for_edit(*store);
    if (!file) {
      state.SkipWithError("timeline.yaml did not read");
      // Leaving the loop here keeps the failed result from being dereferenced below.
      break;
    }
    timeline::StoredEvent& e = file->events[2500];
    // The counter gives each round a new title, so there is a real change to write.
    e.title = fmt::format("Event edited {}", ++round);
    timeline::EventEdit edit;
    edit.kind = timeline::EventEdit::Kind::Replace;
    edit.event = e;
    if (!timeline::store_events(*store, *file, edit)) state.SkipWithError("store failed");
  }
}
BENCHMARK(BM_InPlaceEventEdit)->Unit(benchmark::kMillisecond);

// The whole command: patch checked, file edited in place, snapshot built.
void BM_UpdateEventCommand(benchmark::State& state) {
  Book& b = book();
  int round = 0;
  for (auto _ : state) {
    TimelineEventPatch patch;
    patch.title = fmt::format("Event changed {}", ++round);
    auto s = timeline::update_event(*b.handle, "ev002500", patch);
    if (!s) state.SkipWithError("update failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_UpdateEventCommand)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Returns the same static book, so this deletes the folder the benchmarks used.
  std::filesystem::remove_all(book().root);
  return 0;
}
