// The time from another program's write to one document of the open
// synthetic book until the store holds the new text and the event is out,
// beside the folder watcher's 300 ms quiet time (the aim: within 100 ms of
// it). The handling of one batch alone (the rescan of the book) is shown
// beside it, since it is what the watch adds after the quiet time.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fs/folder_watcher.hpp"
#include "common/book_gen.hpp"
#include "core/codex/mention_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/watch/handle_changes.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The external-change events of documents, with the time each arrived.
struct Arrivals {
  // Guards seen, which the sink fills while main waits on cv.
  std::mutex m;
  std::condition_variable cv;
  // Grows but never shrinks, so a count taken earlier stays a valid index to start searching from.
  std::vector<std::pair<std::string, Clock::time_point>> seen;

  // The callback keeps a pointer to this object, which must therefore outlive every call of the
  // sink.
  zazuv::EventSink sink() {
    return std::make_shared<const std::function<void(const zazuv::ProjectEvent&)>>(
        [this](const zazuv::ProjectEvent& e) {
          const auto* row = std::get_if<zazuv::DocChangeRow>(&e.payload);
          if (row == nullptr || row->kind != zazuv::DocChangeRow::Kind::changed) return;
          std::lock_guard l(m);
          // The time is taken inside the sink, so the delay in waking the waiting thread does not
          // count as latency.
          seen.emplace_back(row->id, Clock::now());
          cv.notify_all();
        });
  }
  // Looks at the entries from index from onwards and gives the time of the last match, or nothing
  // after 20 seconds. The condition is tested before sleeping, so an event that is already in the
  // list is found at once.
  std::optional<Clock::time_point> wait_for(const std::string& id, std::size_t from) {
    std::unique_lock l(m);
    std::optional<Clock::time_point> at;
    cv.wait_for(l, std::chrono::seconds(20), [&] {
      for (std::size_t i = from; i < seen.size(); ++i) {
        if (seen[i].first == id) at = seen[i].second;
      }
      return at.has_value();
    });
    return at;
  }
  std::size_t count() {
    std::lock_guard l(m);
    return seen.size();
  }
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so a clock read after the call starts once the text has been handed
// over.
void write_whole(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The id in a generated scene's front matter.
std::string id_of(const std::string& text) {
  // Skips the four characters of "id: " and stops at either line ending, so a CRLF file leaves no
  // stray carriage return in the id.
  const auto at = text.find("id: ") + 4;
  return text.substr(at, text.find_first_of("\r\n", at) - at);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy, so the caller's order is kept. The list must not be empty; for 21 values the
// result is the one at index 10.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / ("zazuv-bench-watch-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const zazuv::bench::GeneratedBook book = zazuv::bench::generate_book(root);
  auto loaded = zazuv::project::open(root);
  if (!loaded) {
    std::fprintf(stderr, "the book did not open\n");
    return 1;
  }
  {
    // The block releases the lock before the loaded project is moved from below.
    zazuv::StoreGuard store = zazuv::project::lock_cell(*loaded->store);
    zazuv::codex::install_mention_index(*store);
  }
  zazuv::OpenProject open = zazuv::project::make_open_project(std::move(*loaded));
  Arrivals arrivals;
  zazuv::project::connect_events(open, arrivals.sink(), zazuv::watch::handle_changes);
  if (!open.watcher) {
    std::fprintf(stderr, "the folder watcher did not start\n");
    return 1;
  }

  // An odd number, so the median is one measured value.
  const int runs = 21;
  std::vector<double> latency, handling;
  int wrong = 0;
  for (int i = 0; i < runs; ++i) {
    // Steps of 37 spread the runs over the book: documents 0, 37, 74 and so on, wrapping at the
    // end of the list.
    const fs::path& file = book.documents[(static_cast<std::size_t>(i) * 37) % book.documents.size()];
    const std::string before = slurp(file);
    const std::string id = id_of(before);
    const std::string added = "The tide turned " + std::to_string(i) + " times.\n";
    // Taken before the write, so events of earlier runs are passed over and a fast new one is not
    // missed.
    const std::size_t from = arrivals.count();
    write_whole(file, before + added);
    const auto written = Clock::now();
    const auto arrived = arrivals.wait_for(id, from);
    if (!arrived) {
      std::fprintf(stderr, "no event for %s\n", id.c_str());
      return 1;
    }
    latency.push_back(ms(*arrived - written));
    {
      // Checks that the store already holds the new text once the event is out; a mismatch is
      // counted and fails the program at the end.
      zazuv::StoreGuard store = zazuv::project::lock_cell(*open.store);
      const zazuv::DocEntry* doc = store->index.entries.at(id).doc();
      if (doc == nullptr || !doc->body.ends_with(added)) ++wrong;
    }
    // The same batch once more, handled directly: what the watch adds to the
    // quiet time.
    write_whole(file, before);
    if (!arrivals.wait_for(id, arrivals.count())) return 1;
    // The store has gone back to the old text, so this gives the rescan a real difference to find.
    write_whole(file, before + added);
    zazuv::WatchBatch batch;
    batch.events.push_back(zazuv::WatchEvent{zazuv::WatchEventKind::Modify, {file}});
    // Started before the lock is taken, so any wait for the store is part of the handling time.
    const auto t0 = Clock::now();
    {
      zazuv::StoreGuard store = zazuv::project::lock_cell(*open.store);
      (void)zazuv::watch::changes_of(*store, batch);
    }
    handling.push_back(ms(Clock::now() - t0));
    // Puts the original text back, so additions do not pile up in the book from run to run.
    write_whole(file, before);
    if (!arrivals.wait_for(id, arrivals.count())) return 1;
  }
  // The project is closed before its folder is deleted below.
  zazuv::project::finish_close(open);

  const double quiet = ms(zazuv::FolderWatcher::kQuietTime);
  std::printf("book: %zu documents, %llu words; %d outside writes, %d store texts wrong\n", book.documents.size(),
              static_cast<unsigned long long>(book.words), runs, wrong);
  // With a quiet time of 300 ms, a median of 340 ms gives a ratio of 1.13 and meets the aim, since
  // 340 is at most 400.
  std::printf("%-38s median %7.1f ms  min %7.1f  max %7.1f   quiet time %5.0f ms   ratio %.2f   aim %s\n",
              "outside write -> store and event", median(latency), *std::min_element(latency.begin(), latency.end()),
              *std::max_element(latency.begin(), latency.end()), quiet, median(latency) / quiet,
              median(latency) <= quiet + 100 ? "met (within 100 ms)" : "missed");
  std::printf("%-38s median %7.1f ms  min %7.1f  max %7.1f\n", "one batch handled (rescan of the book)",
              median(handling), *std::min_element(handling.begin(), handling.end()),
              *std::max_element(handling.begin(), handling.end()));
  fs::remove_all(root);
  // A missed aim is just printed; the exit code depends on the store texts alone.
  return wrong == 0 ? 0 : 1;
}
