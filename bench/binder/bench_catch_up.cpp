// Two programs on one synthetic book, each with its own store: A moves a
// scene between two chapters, then B moves another scene. B's index has not
// seen A's move, so B's command first walks the book again under the write
// lock. Printed: B's move after A's (what the catch-up costs it) beside the
// same move with B's index current (what an uncontended command pays,
// which the catch-up must leave as it was), and the catch-up alone.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "core/project/binder/binder_move.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/watch/catch_up.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string id_at(zazuv::LoadedProject& p, const std::string& rel) {
  zazuv::StoreGuard store = zazuv::project::lock_cell(*p.store);
  for (const auto& [id, e] : store->index.entries) {
    if (e.path == rel) return id;
  }
  return {};
}

struct Figures {
  double current = 0, behind = 0, catch_up = 0;
};

// Runs the rounds on a book of that shape; false when something failed.
bool measure(const zazuv::bench::BookShape& shape, int rounds, Figures& out) {
  const fs::path root = fs::temp_directory_path() / ("zazuv-bench-catch-up-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const zazuv::bench::GeneratedBook book = zazuv::bench::generate_book(root, shape);
  auto a = zazuv::project::open(root);
  auto b = zazuv::project::open(root);
  if (!a || !b) {
    std::fprintf(stderr, "the book did not open\n");
    return false;
  }
  const std::string one = id_at(*a, "manuscript/Part 1/Chapter 1");
  const std::string two = id_at(*a, "manuscript/Part 1/Chapter 2");
  const std::string a_scene = id_at(*a, "manuscript/Part 1/Chapter 1/Scene 1.md");
  const std::string b_scene = id_at(*a, "manuscript/Part 1/Chapter 1/Scene 2.md");
  if (one.empty() || two.empty() || a_scene.empty() || b_scene.empty()) {
    std::fprintf(stderr, "the generated book lacks its first chapters\n");
    return false;
  }
  std::vector<double> current, behind, catch_up;
  // Each scene goes to the chapter it is not in, so that every move moves a file.
  bool a_in_one = true, b_in_one = true;
  auto move = [&](zazuv::LoadedProject& p, const std::string& scene, bool& in_one) {
    in_one = !in_one;
    return static_cast<bool>(zazuv::binder::move_node(*p.handle, scene, in_one ? one : two, 0));
  };
  for (int i = 0; i < rounds; ++i) {
    // B alone: its index is current.
    auto t0 = Clock::now();
    if (!move(*b, b_scene, b_in_one)) return false;
    current.push_back(ms(Clock::now() - t0));
    // A moves; B's next command catches up first.
    if (!move(*a, a_scene, a_in_one)) return false;
    t0 = Clock::now();
    if (!move(*b, b_scene, b_in_one)) return false;
    behind.push_back(ms(Clock::now() - t0));
    // The catch-up alone, after another move of A's.
    if (!move(*a, a_scene, a_in_one)) return false;
    {
      zazuv::StoreGuard store = zazuv::project::lock_cell(*b->store);
      auto lock = zazuv::project::lock_writes(store->files, "manuscript");
      if (!lock || !store->files.binder_behind) {
        std::fprintf(stderr, "B did not see A's move\n");
        return false;
      }
      t0 = Clock::now();
      zazuv::project::catch_up(*store);
      catch_up.push_back(ms(Clock::now() - t0));
      store->peer_events.clear();
    }
  }
  out = {median(current), median(behind), median(catch_up)};
  std::printf("book: %zu documents; %d rounds\n", book.documents.size(), rounds);
  std::printf("  %-44s median %8.2f ms\n", "B's move, its index current", out.current);
  std::printf("  %-44s median %8.2f ms\n", "B's move right after A's", out.behind);
  std::printf("  %-44s median %8.2f ms\n", "the catch-up alone (the walk under the lock)", out.catch_up);
  fs::remove_all(root);
  return true;
}

}  // namespace

int main() {
  Figures small, large;
  zazuv::bench::BookShape book300;  // 10 parts of 3 chapters of 10 scenes
  zazuv::bench::BookShape book10k;
  book10k.parts = 20;
  book10k.chapters_per_part = 10;
  book10k.scenes_per_chapter = 50;
  book10k.words = 2000000;
  if (!measure(book300, 15, small) || !measure(book10k, 5, large)) return 1;
  // An uncontended command pays nothing for the catch-up: B's own move with
  // its index current is the move it always was.
  std::printf("catch-up, 300 documents: %.2f ms over the move; 10,000 documents: %.2f ms\n", small.behind - small.current,
              large.behind - large.current);
  return 0;
}
