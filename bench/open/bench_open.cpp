// Opening the synthetic book cold and warm, and counting its words, each
// beside a plain loop that only reads and hashes the same files (the floor)
// and beside `wc -w` over them.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash/hash_hex.hpp"
#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "common/timing.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/reconcile/read_ahead.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/text/counts.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using zazuv::bench::best_ms;
using zazuv::bench::best_ms_after;
using zazuv::bench::slurp;

namespace {

std::vector<fs::path> book_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

// Drops the files' pages from the cache (clean pages only, no privileges).
void evict(const std::vector<fs::path>& files) {
  for (const auto& f : files) {
    int fd = ::open(f.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void row(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("%-28s %9.2f ms   %-22s %9.2f ms   ratio %.2f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root = fs::temp_directory_path() / ("zazuv-bench-open-" + std::to_string(::getpid()));
  fs::remove_all(root);
  zazuv::bench::GeneratedBook book = zazuv::bench::generate_book(root);
  // One open first: it adopts nothing (every file carries its id) but makes
  // sure later runs see the same folder.
  if (!zazuv::project::open(root)) {
    std::fprintf(stderr, "the book did not open\n");
    return 1;
  }
  const std::vector<fs::path> files = book_files(root);
  auto floor = [&] {
    std::size_t sink = 0;
    for (const auto& f : files) sink += zazuv::project::hash_hex(slurp(f)).size();
    if (sink == 1) std::puts("");
  };
  auto open = [&] {
    auto p = zazuv::project::open(root);
    if (!p) std::abort();
  };
  // `bench_open loop N`: N warm opens and nothing else, for a profiler.
  if (argc == 3 && std::string_view(argv[1]) == "loop") {
    for (int i = std::atoi(argv[2]); i > 0; --i) open();
    fs::remove_all(root);
    return 0;
  }
  const int runs = 5;
  // Ours with the default readers, ours with one, and the floor take turns
  // run by run, so that a change of load meets all three alike. Cold:
  // before each run (untimed) every file of the book is flushed and its
  // pages dropped from the cache; folders and inodes stay cached.
  const std::size_t readers = zazuv::reconcile::reader_threads();
  auto one_reader = [&] {
    zazuv::reconcile::set_reader_threads(1);
    open();
    zazuv::reconcile::set_reader_threads(0);
  };
  const auto drop = [&] { evict(files); };
  const auto nothing = [] {};
  double open_cold = 1e300, open1_cold = 1e300, floor_cold = 1e300;
  double open_warm = 1e300, open1_warm = 1e300, floor_warm = 1e300;
  for (int i = 0; i < 2 * runs; ++i) {
    open_cold = std::min(open_cold, best_ms_after(1, drop, open));
    open1_cold = std::min(open1_cold, best_ms_after(1, drop, one_reader));
    floor_cold = std::min(floor_cold, best_ms_after(1, drop, floor));
    open_warm = std::min(open_warm, best_ms_after(1, nothing, open));
    open1_warm = std::min(open1_warm, best_ms_after(1, nothing, one_reader));
    floor_warm = std::min(floor_warm, best_ms_after(1, nothing, floor));
  }

  std::vector<std::string> bodies;
  for (const auto& f : book.documents) {
    std::string text = slurp(f);
    auto parsed = zazuv::frontmatter::parse(text);
    bodies.emplace_back(parsed ? std::string(parsed->split.body) : text);
  }
  std::uint64_t words = 0;
  const double count = best_ms(runs, [&] {
    words = 0;
    for (const auto& b : bodies) words += zazuv::counts::count_text(b).words;
  });
  std::string wc = "wc -w";
  for (const auto& f : book.documents) wc += " '" + f.string() + "'";
  wc += " > /dev/null";
  const double wc_ms = best_ms(runs, [&] { (void)std::system(wc.c_str()); });

  std::printf("book: %zu documents, %llu words written, %llu counted\n", book.documents.size(),
              static_cast<unsigned long long>(book.words), static_cast<unsigned long long>(words));
  std::printf("cold: each file's pages dropped before every run (fdatasync, POSIX_FADV_DONTNEED), untimed\n");
  cpu_set_t cpus;
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("readers: %zu threads on %d usable cores; the floor reads on one\n", readers, usable);
  row("open, cold", open_cold, "read+hash, cold", floor_cold);
  zazuv::bench::goal_at_most(open_cold / floor_cold, 1.0);
  row("open, cold, one reader", open1_cold, "read+hash, cold", floor_cold);
  row("open, warm", open_warm, "read+hash, warm", floor_warm);
  zazuv::bench::goal_at_most(open_warm / floor_warm, 1.5);
  row("open, warm, one reader", open1_warm, "read+hash, warm", floor_warm);
  row("count all words", count, "wc -w", wc_ms);

  // A document whose front matter holds one long flow list: the cost per
  // item of the long list beside the short one, which stays near 1 while
  // reading it is linear.
  auto flow_doc = [](int items) {
    std::string t = "---\nid: a1234567\ntitle: Long list\nextra: [";
    for (int i = 0; i < items; ++i) {
      if (i) t += ", ";
      t += std::to_string(i);
    }
    return t + "]\n---\nBody\n";
  };
  const std::string short_list = flow_doc(10'000);
  const std::string long_list = flow_doc(320'000);
  const double short_ms = best_ms(runs, [&] { if (!zazuv::frontmatter::parse(short_list)) std::abort(); });
  const double long_ms = best_ms(runs, [&] { if (!zazuv::frontmatter::parse(long_list)) std::abort(); });
  std::printf("%-28s %9.2f ms   %-22s %9.2f ms   ratio %.2f (per item)\n", "flow list, 320,000 items", long_ms,
              "10,000 items", short_ms, (long_ms / 320'000) / (short_ms / 10'000));
  fs::remove_all(root);
  return 0;
}
