// Documents read ahead of the walk on several threads: the index, the
// warnings and the files left on disk are those of reading one by one.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/hash/hash_hex.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/reconcile/read_ahead.hpp"
#include "core/text/counts.hpp"
#include "support/temp_dir.hpp"

namespace zazuv {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

struct Readers {
  explicit Readers(std::size_t n) { reconcile::set_reader_threads(n); }
  ~Readers() { reconcile::set_reader_threads(0); }
};

std::string doc(std::string_view id, std::string_view title, std::string_view body) {
  return fmt::format("---\nid: {}\ntitle: {}\n---\n{}", id, title, body);
}

// A book that gives every kind of document the walk meets: nested folders,
// the trash, codex entries, research notes, CRLF text, a front matter the
// quick reader leaves to the full one, and documents that do not read.
void write_varied_book(const fs::path& root) {
  put_file(root / "zazuv.yaml", "format: 1\nid: pbook001\ntitle: Book\nlang: en\n");
  put_file(root / "manuscript/_folder.yaml", "id: fman0001\ntitle: Manuscript\norder: [fpart001]\n");
  put_file(root / "manuscript/Part/_folder.yaml", "id: fpart001\ntitle: Part\norder: []\n");
  for (int i = 0; i < 40; ++i) {
    const std::string body = fmt::format("Scene {} of the storm, with words {}.\n", i, std::string(i % 7, 'x'));
    put_file(root / fmt::format("manuscript/Part/Scene {:02}.md", i), doc(fmt::format("dscn{:04}", i), "S", body));
  }
  put_file(root / "manuscript/Part/Crlf.md", "---\r\nid: dcrlf001\r\ntitle: 'It''s'\r\n---\r\nOne\r\ntwo\r\n");
  put_file(root / "manuscript/Part/Commented.md", "---\n# kept\nid: dcmt0001\nkeywords:\n- a\n- b\n---\nText\n");
  put_file(root / "manuscript/Part/Broken.md", "---\nid: [unclosed\n---\nBody\n");
  put_file(root / "manuscript/Part/Wrong type.md", "---\nid: dwrong01\ntarget: many\n---\nBody\n");
  put_file(root / "manuscript/Part/Latin1.md", doc("dlat0001", "L", "caf\xe9\n"));
  put_file(root / "manuscript/Part/notes.txt", "not a document\n");
  put_file(root / "trash/Old.md", doc("dold0001", "Old", "gone\n"));
  put_file(root / "codex/characters/Ann.md", doc("cann0001", "Ann", "A sailor.\n"));
  put_file(root / "codex/places/Harbour.md", doc("char0001", "Harbour", "Cold.\n"));
  put_file(root / "research/Tides.markdown", doc("rtid0001", "Tides", "Twice a day.\n"));
  put_file(root / "research/deep/Moon.md", doc("rmoo0001", "Moon", "Pulls.\n"));
  fs::create_symlink("Scene 00.md", root / "manuscript/Part/Link.md");
}

// Everything the index holds, entry by entry in path order.
std::string describe(const BinderIndex& index) {
  std::map<std::string, std::string> rows;
  for (const auto& [id, e] : index.entries) {
    std::string row = fmt::format("{} {} parent={} trash={} pending={} children=[{}]", id, e.path,
                                  e.parent.value_or("-"), e.in_trash, e.order_pending, fmt::join(e.children, ","));
    if (const DocEntry* d = e.doc()) {
      row += fmt::format(" head={:?} body={:?} hash={} words={} chars={} title={}", d->head, d->body, d->hash,
                         d->counts.words, d->counts.chars, d->front.title.value_or("-"));
    } else {
      row += fmt::format(" folder={} title={}", e.folder()->no_folder_file, e.folder()->meta.front.title.value_or("-"));
    }
    rows[e.path] = row;
  }
  std::string out = fmt::format("root={} trash=[{}]\n", index.root, fmt::join(index.trash, ","));
  for (const auto& [path, row] : rows) out += row + "\n";
  return out;
}

struct Opened {
  std::string index;
  std::string warnings;
  bool stale = false;
};

// Opens the book (and rescans it after `change`, when given) with so many readers.
Opened open_with_readers(const fs::path& root, std::size_t readers, const std::function<void()>& change = {}) {
  Readers set(readers);
  Opened out;
  ::testing::internal::CaptureStderr();
  auto loaded = project::open(root);
  if (loaded && change) {
    change();
    EXPECT_TRUE(project::rescan(loaded->store->store));
  }
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(loaded) << loaded.error().message();
  if (!loaded) return out;
  for (std::size_t at; (at = log.find(root.string())) != std::string::npos;) log.replace(at, root.string().size(), "ROOT");
  out.index = describe(loaded->store->store.index);
  out.warnings = log;
  out.stale = loaded->store->store.stale;
  return out;
}

TEST(ReadAheadTest, TheIndexAndTheWarningsAreTheSameWhateverTheReaders) {
  testing::TempDir tmp;
  const fs::path one = tmp / "one", four = tmp / "four";
  write_varied_book(one);
  write_varied_book(four);
  const Opened a = open_with_readers(one, 1);
  const Opened b = open_with_readers(four, 4);
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.warnings, b.warnings);
  EXPECT_TRUE(a.stale && b.stale);  // the broken documents leave the view incomplete
  // The documents that do not read are named in the walk's order.
  const std::size_t broken = a.warnings.find("Broken.md"), latin = a.warnings.find("Latin1.md"),
                    wrong = a.warnings.find("Wrong type.md");
  EXPECT_NE(broken, std::string::npos);
  EXPECT_LT(broken, latin);
  EXPECT_LT(latin, wrong);
  EXPECT_NE(a.index.find("Commented.md"), std::string::npos);
  EXPECT_NE(a.index.find("research/deep/Moon.md"), std::string::npos);
}

TEST(ReadAheadTest, ARescanAfterChangesIsTheSameWhateverTheReaders) {
  testing::TempDir tmp;
  const fs::path one = tmp / "one", four = tmp / "four";
  write_varied_book(one);
  write_varied_book(four);
  auto change = [](const fs::path& root) {
    return [root] {
      put_file(root / "manuscript/Part/Scene 03.md", doc("dscn0003", "S", "A new body.\n"));
      put_file(root / "manuscript/Part/Broken.md", doc("dbrk0001", "Mended", "Reads now.\n"));
      fs::remove(root / "manuscript/Part/Scene 05.md");
      put_file(root / "manuscript/Part/Scene 07.md", "---\nid: [broken now\n---\nBody\n");
    };
  };
  const Opened a = open_with_readers(one, 1, change(one));
  const Opened b = open_with_readers(four, 4, change(four));
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.warnings, b.warnings);
  EXPECT_NE(a.index.find("A new body."), std::string::npos);
  EXPECT_NE(a.index.find("Mended"), std::string::npos);
  // The last good version of a document that broke is kept.
  EXPECT_NE(a.warnings.find("Scene 07.md"), std::string::npos);
  EXPECT_NE(a.index.find("Scene 7 of the storm"), std::string::npos);
}

// A document given an id on open is written anew; its hash and counts are
// of the body it has then, not of the one read ahead.
TEST(ReadAheadTest, AdoptedDocumentsAreMeasuredAsWritten) {
  testing::TempDir tmp;
  const fs::path root = tmp / "book";
  write_varied_book(root);
  for (int i = 0; i < 12; ++i) {
    put_file(root / fmt::format("manuscript/Part/New {:02}.md", i), fmt::format("No front matter {}, three.\n", i));
  }
  put_file(root / "manuscript/Part/Titled.md", "---\ntitle: No id\n---\nWords here.\n");
  Readers set(4);
  ::testing::internal::CaptureStderr();
  auto loaded = project::open(root);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded) << loaded.error().message();
  int checked = 0;
  for (const auto& [id, e] : loaded->store->store.index.entries) {
    const DocEntry* d = e.doc();
    if (!d) continue;
    EXPECT_EQ(d->hash, project::hash_hex(d->body)) << e.path;
    EXPECT_EQ(d->counts.words, counts::count_text(d->body).words) << e.path;
    EXPECT_EQ(d->counts.chars, counts::count_text(d->body).chars) << e.path;
    if (e.path.find("/New ") != std::string::npos || e.path.ends_with("Titled.md")) {
      EXPECT_EQ(d->front.id, id);
      EXPECT_EQ(testing::slurp(root / e.path), d->head + d->body) << e.path;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 13);
}

}  // namespace
}  // namespace zazuv
