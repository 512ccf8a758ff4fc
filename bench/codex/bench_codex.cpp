// The codex over the synthetic book (200,000 words) with 200 character
// entries of three aliases each, every scene naming a few of them:
// - the full mention rescan (entries read, matcher built, every scene
//   scanned) and the scan of every scene alone, beside a plain byte scan of
//   the same bodies;
// - the update after one edited scene, beside a byte scan of that scene;
// - creating 200 entries through the codex_create core, beside writing 200
//   files, and each entry beside a durable atomic write of its file's bytes
//   (write, flush, rename, flush of the folder), the two taking turns.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs/file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "common/timing.hpp"
#include "core/codex/create_entry.hpp"
#include "core/codex/mention_index.hpp"
#include "core/codex/mention_scan.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zazuv;

using zazuv::bench::best_ms;
using zazuv::bench::slurp;

namespace {

constexpr int kEntries = 200;

// Invented names that the prose words never form: two syllables each.
std::string name_of(int i, int salt) {
  static constexpr const char* first[] = {"Ka", "Vel", "Mor", "Tis", "Bren", "Ola", "Sef", "Dun", "Ri", "Quo"};
  static constexpr const char* second[] = {"dra", "wick", "mont", "sel", "var", "loth", "ney", "zan", "peth", "ur"};
  const int n = i * 7 + salt * 1301;
  return std::string(first[n % 10]) + second[(n / 10) % 10] + std::to_string(n / 100);
}

struct Entry {
  std::string title;
  std::vector<std::string> aliases;
};

std::vector<Entry> entries() {
  std::vector<Entry> out;
  for (int i = 0; i < kEntries; ++i) out.push_back({name_of(i, 0), {name_of(i, 1), name_of(i, 2), name_of(i, 3)}});
  return out;
}

void write(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Each scene gains a paragraph naming three entries, by title or alias.
void name_entries_in_scenes(const bench::GeneratedBook& book, const std::vector<Entry>& list) {
  std::size_t k = 0;
  for (const fs::path& scene : book.documents) {
    std::string text = slurp(scene);
    text += "\n";
    for (int j = 0; j < 3; ++j, ++k) {
      const Entry& e = list[k % list.size()];
      text += (k % 4 == 0 ? e.title : e.aliases[k % 3]) + " came to the harbour. ";
    }
    text += "\n";
    write(scene, text);
  }
}

void write_entries(const fs::path& root, const std::vector<Entry>& list) {
  fs::create_directories(root / "codex" / "characters");
  for (int i = 0; i < kEntries; ++i) {
    const Entry& e = list[i];
    std::string text = "---\nid: " + bench::detail::id_for(900000 + i) + "\ntitle: " + e.title +
                       "\nkind: character\naliases: [" + e.aliases[0] + ", " + e.aliases[1] + ", " + e.aliases[2] +
                       "]\n---\nA person of the harbour.\n";
    write(root / "codex" / "characters" / (e.title + ".md"), text);
  }
}

std::uint64_t byte_scan(std::string_view text) {
  // The floor: every byte looked at once.
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), 'K'));
}

void row(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("  %-40s %9.3f ms   %-26s %9.3f ms   ratio %.1f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

// A plain durable atomic write: a temporary written and flushed, renamed over
// the target, the folder flushed.
void durable_atomic_write(const fs::path& folder, const std::string& name, std::string_view bytes) {
  const fs::path tmp = folder / (name + std::string(file_access::kTempSuffix));
  const fs::path target = folder / name;
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) std::abort();
  ::close(dir);
}

}  // namespace

int main() {
  const fs::path base = fs::temp_directory_path() / ("zazuv-bench-codex-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const std::vector<Entry> list = entries();

  // The book with its entries.
  const fs::path root = base / "book";
  bench::GeneratedBook book = bench::generate_book(root);
  name_entries_in_scenes(book, list);
  write_entries(root, list);
  auto loaded = project::open(root);
  if (!loaded) {
    std::fprintf(stderr, "the book did not open: %s\n", loaded.error().message().c_str());
    return 1;
  }
  ProjectStore& store = loaded->handle->store->store;
  codex::install_mention_index(store);

  std::vector<std::string> ids = binder::manuscript_doc_ids(store.index);
  std::vector<std::string_view> bodies;
  std::size_t bytes = 0;
  for (const std::string& id : ids) {
    const DocEntry* doc = store.index.entries.at(id).doc();
    if (!doc) continue;
    bodies.push_back(doc->body);
    bytes += doc->body.size();
  }
  std::size_t mentions = 0;
  for (const auto& [doc, found] : codex::mention_state(store).index)
    for (const auto& [entry, stat] : found.mentions) mentions += stat.count;

  const int runs = 5;
  const double full = best_ms(runs, [&] { codex::install_mention_index(store); });
  // Each install puts a fresh state on the store: take the matcher after.
  const CodexMatcher& matcher = codex::mention_state(store).matcher;
  std::uint64_t sink = 0;
  const double scan = best_ms(runs, [&] {
    for (std::string_view b : bodies) sink += codex::scan_doc_mentions(matcher, b).size();
  });
  const double floor = best_ms(runs, [&] {
    for (std::string_view b : bodies) sink += byte_scan(b);
  });

  // One scene edited: a name added to its body, then its mentions updated.
  const std::string edited = ids[ids.size() / 2];
  DocEntry& doc = *store.index.entries.at(edited).doc();
  int edit_no = 0;
  const double incremental = best_ms(20, [&] {
    doc.body += " " + list[static_cast<std::size_t>(edit_no++) % list.size()].title + " waved.";
    doc.hash = project::hash_hex(doc.body);
    codex::update_doc_mentions(store, edited);
  });
  const double one_floor = best_ms(20, [&] { sink += byte_scan(doc.body); });

  // Creating 200 entries in a copy of the book without them.
  const fs::path fresh = base / "fresh";
  bench::GeneratedBook plain = bench::generate_book(fresh);
  name_entries_in_scenes(plain, list);
  auto opened = project::open(fresh);
  if (!opened) return 1;
  codex::install_mention_index(opened->handle->store->store);
  // The plain writes go to a hidden folder (which the project leaves out) in
  // the codex folder, near the entries' own on the disk, where a new file
  // costs what it costs there; the entries' folder lists only the entries.
  const fs::path atomic = fresh / "codex" / ".atomic-writes";
  fs::create_directories(atomic);
  double create = 0, atomic_writes = 0;
  for (const Entry& e : list) {
    std::vector<Alias> aliases;
    for (const std::string& a : e.aliases) aliases.push_back({a, AliasCase::auto_, false});
    const auto t0 = Clock::now();
    auto made = codex::create_entry_op(*opened->handle, CodexKind::character, std::nullopt, e.title, aliases, "");
    create += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!made) {
      std::fprintf(stderr, "create failed: %s\n", made.error().message().c_str());
      return 1;
    }
    std::string rel;
    {
      auto store = project::lock_store(*opened->handle);
      rel = store->index.entries.at(made->id).path;
    }
    const std::string bytes = slurp(fresh / rel);
    const auto t1 = Clock::now();
    durable_atomic_write(atomic, e.title + ".md", bytes);
    atomic_writes += std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
  }
  const fs::path files = base / "files";
  fs::create_directories(files);
  const double write_files = best_ms(1, [&] {
    for (int i = 0; i < kEntries; ++i) write(files / (list[i].title + ".md"), "---\nid: x\ntitle: y\n---\n");
  });

  std::printf("book: %zu scenes, %llu words, %zu bytes of prose; %d entries of three aliases, %zu mentions\n",
              bodies.size(), static_cast<unsigned long long>(book.words), bytes, kEntries, mentions);
  row("full rescan (entries, matcher, scenes)", full, "byte scan of the scenes", floor);
  row("scan of every scene", scan, "byte scan of the scenes", floor);
  bench::goal_at_most(scan / floor, 5);
  row("update after one edited scene", incremental, "byte scan of that scene", one_floor);
  row("codex_create, 200 entries", create, "write 200 files", write_files);
  std::printf("  per entry created: %.3f ms, a durable atomic write of its bytes %.3f ms: ratio %.2f\n",
              create / kEntries, atomic_writes / kEntries, create / atomic_writes);
  bench::goal_at_most(create / atomic_writes, 1.3);
  if (sink == 1) std::puts("");
  fs::remove_all(base);
  return 0;
}
