// Importing the synthetic book as a Markdown folder and as a Scrivener 3
// project of the same size, each beside copying the source folder once with
// `cp -r`.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fs/disk_file_access.hpp"
#include "common/book_gen.hpp"
#include "common/goal.hpp"
#include "core/import/import_batch.hpp"
#include "core/import/import_driver.hpp"
#include "core/import/rtf/rtf_reader.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The body of a generated scene as RTF paragraphs, accents as \uN escapes.
std::string to_rtf(const std::string& markdown) {
  std::string body = markdown.substr(markdown.find("---", 3) + 4);
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss Helvetica;}\n\\pard ";
  std::u32string text;
  for (std::size_t i = 0; i < body.size();) {
    const auto b = static_cast<unsigned char>(body[i]);
    std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (std::size_t k = 1; k < len && i + k < body.size(); ++k) c = (c << 6) | (body[i + k] & 0x3F);
    i += len;
    if (c == '\r') continue;
    if (c == '\n') {
      if (i < body.size() && (body[i] == '\n' || body[i] == '\r')) out += "\\par\n";
      continue;
    }
    if (c == '*') continue;
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x10000) out += "\\u" + std::to_string(static_cast<int>(c > 0x7FFF ? int(c) - 65536 : int(c))) + "?";
  }
  return out + "}\n";
}

// A Scrivener 3 project with the book's parts, chapters and scenes.
void write_scrivener(const fs::path& root, const fs::path& manuscript) {
  std::string binder;
  int uuid = 0;
  auto item = [&](const std::string& type, const std::string& title) {
    const std::string id = "U" + std::to_string(++uuid);
    binder += "<BinderItem UUID=\"" + id + "\" Type=\"" + type + "\"><Title>" + title + "</Title>";
    return id;
  };
  binder += "<BinderItem UUID=\"DRAFT\" Type=\"DraftFolder\"><Title>Draft</Title><Children>";
  for (int p = 1; fs::exists(manuscript / ("Part " + std::to_string(p))); ++p) {
    const fs::path part = manuscript / ("Part " + std::to_string(p));
    item("Folder", "Part " + std::to_string(p));
    binder += "<Children>";
    for (int c = 1; fs::exists(part / ("Chapter " + std::to_string(c))); ++c) {
      const fs::path chapter = part / ("Chapter " + std::to_string(c));
      item("Folder", "Chapter " + std::to_string(c));
      binder += "<Children>";
      for (int s = 1; fs::exists(chapter / ("Scene " + std::to_string(s) + ".md")); ++s) {
        const std::string id = item("Text", "Scene " + std::to_string(s));
        binder += "<MetaData><StatusID>1</StatusID></MetaData></BinderItem>";
        put(root / "Files/Data" / id / "content.rtf", to_rtf(slurp(chapter / ("Scene " + std::to_string(s) + ".md"))));
        put(root / "Files/Data" / id / "synopsis.txt", "A scene.\n");
      }
      binder += "</Children></BinderItem>";
    }
    binder += "</Children></BinderItem>";
  }
  binder += "</Children></BinderItem>";
  put(root / "Book.scrivx",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScrivenerProject Version=\"2.0\"><Binder>" + binder +
          "</Binder><StatusSettings><StatusItems><Status ID=\"1\">First Draft</Status></StatusItems>"
          "</StatusSettings></ScrivenerProject>\n");
}

// The best of `runs` timings of f, with `clear` run untimed after each to
// remove what the run made. Removing files that were flushed costs a disk
// mounted with discard one discard each, removing a copy still in the page
// cache next to nothing: timed, the removal would weigh on the import and
// not on its peer.
template <typename F, typename C>
double best_ms(int runs, F&& f, C&& clear) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    clear();
  }
  return best;
}

template <typename F>
double best_ms(int runs, F&& f) {
  return best_ms(runs, std::forward<F>(f), [] {});
}

struct Pair {
  double ours;
  double peer;
};

// The best of `runs` timings of ours and of its peer, taken in turn, each
// followed untimed by `clear` and a sync. Taken in turn, both meet the disk
// in the same state as the run goes on; with the sync, each starts with
// nothing left to write: the import flushes the file system once, and would
// otherwise write out what the run before it left (the peer's copy, the
// removal's metadata), which the peer never waits for.
template <typename F, typename G, typename C>
Pair best_in_turn(int runs, F&& ours, G&& peer, C&& clear) {
  Pair best{1e300, 1e300};
  ::sync();
  for (int i = 0; i < runs; ++i) {
    best.ours = std::min(best.ours, best_ms(1, ours, clear));
    ::sync();
    best.peer = std::min(best.peer, best_ms(1, peer, clear));
    ::sync();
  }
  return best;
}

void row(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("%-30s %9.2f ms   %-22s %9.2f ms   ratio %.2f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

}  // namespace

int main() {
  using namespace zazuv;
  const fs::path work = fs::temp_directory_path() / ("zazuv-bench-import-" + std::to_string(::getpid()));
  fs::remove_all(work);
  bench::GeneratedBook book = bench::generate_book(work / "book");
  const fs::path markdown = work / "book" / "manuscript";
  const fs::path scriv = work / "Book.scriv";
  write_scrivener(scriv, markdown);
  auto fs_access = std::make_shared<DiskFileAccess>();
  const int runs = 5;
  int n = 0;
  fs::path made;  // what the last timed run made
  auto clear = [&] { fs::remove_all(made); };
  auto import_once = [&](ImportKind kind, const fs::path& source) {
    made = work / ("dest-" + std::to_string(++n));
    auto r = import::run_import(fs_access, kind, source.string(), made.string(), "en", nullptr);
    if (!r || r->docs != book.documents.size()) {
      std::fprintf(stderr, "the import failed: %s\n", r ? "wrong count" : r.error().message().c_str());
      std::exit(1);
    }
  };
  auto copy_once = [&](const fs::path& source) {
    made = work / ("copy-" + std::to_string(++n));
    const std::string cmd = "cp -r '" + source.string() + "' '" + made.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::exit(1);
  };
  const auto [md, md_cp] = best_in_turn(
      runs, [&] { import_once(ImportKind::markdown, markdown); }, [&] { copy_once(markdown); }, clear);
  const auto [sc, sc_cp] = best_in_turn(
      runs, [&] { import_once(ImportKind::scrivener, scriv); }, [&] { copy_once(scriv); }, clear);
  // A 2 MB content.rtf whose picture data sits inside deeply nested groups:
  // every text run finds its picture at once, so reading it costs what
  // copying its bytes does, whatever the nesting.
  std::string deep_rtf = "{\\rtf1 {\\pict\\pngblip ";
  const std::size_t nest = rtf::kMaxOpenGroups - 10;
  for (std::size_t i = 0; i < nest; ++i) deep_rtf += '{';
  while (deep_rtf.size() < 2'000'000) deep_rtf += "{00}";
  for (std::size_t i = 0; i < nest; ++i) deep_rtf += '}';
  deep_rtf += "}}";
  const double rtf_ms = best_ms(runs, [&] { (void)rtf::read_rtf(deep_rtf, {}, rtf::drop_picture); });
  const double rtf_copy = best_ms(runs, [&] {
    std::string copy = deep_rtf;
    if (copy.size() != deep_rtf.size()) std::exit(1);
  });
  // A Markdown source nested as deep as a project keeps folders.
  fs::path deep = work / "deep";
  for (std::size_t i = 0; i < import::kMaxFolderDepth; ++i) deep /= "level " + std::to_string(i);
  put(deep / "deep.md", "At the bottom.\n");
  auto import_deep = [&] {
    made = work / ("dest-" + std::to_string(++n));
    auto r = import::run_import(fs_access, ImportKind::markdown, (work / "deep").string(), made.string(), "en", nullptr);
    if (!r || r->docs != 1) std::exit(1);
  };
  const auto [deep_md, deep_cp] = best_in_turn(runs, import_deep, [&] { copy_once(work / "deep"); }, clear);
  std::printf("book: %zu documents, %llu words\n", book.documents.size(),
              static_cast<unsigned long long>(book.words));
  row("import Markdown folder", md, "cp -r of the folder", md_cp);
  zazuv::bench::goal_at_most(md / md_cp, 3);
  row("import Scrivener project", sc, "cp -r of the .scriv", sc_cp);
  row("read 2 MB deep-picture RTF", rtf_ms, "copying its bytes", rtf_copy);
  row("import 98-deep Markdown", deep_md, "cp -r of the folder", deep_cp);
  fs::remove_all(work);
  return 0;
}
