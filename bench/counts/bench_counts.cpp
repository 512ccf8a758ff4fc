// Counting a generated book of 200,000 words: the work done for every
// document when a project opens.
//
//   bench_counts --write-text PATH   writes the book (UTF-8, CRLF line ends)
//                                    and prints its word count
//   bench_counts [benchmark flags]   runs the benchmarks

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "core/text/counts.hpp"
#include "core/text/critic.hpp"

namespace {

using zazuv::counts::count_text;

// A floor rather than an exact size: it is tested only before a chapter and before a scene. A
// scene adds at most 8 paragraphs of 6 sentences of 19 words, 912, plus 10 for a table, so the
// book ends less than 922 over.
constexpr std::size_t kBookWords = 200'000;

constexpr std::string_view kAscii[] = {
    "the", "house", "was", "quiet", "when", "Anna", "came", "back", "from", "harbour", "and", "found",
    "letter", "on", "table", "she", "had", "not", "expected", "anyone", "to", "write", "after", "so",
    "many", "years", "of", "silence", "between", "them", "rain", "kept", "falling", "over", "roofs",
    "don't", "well-known", "it's", "a", "in", "lamp", "window", "street", "morning", "voice", "2024",
};
constexpr std::string_view kAccented[] = {
    "café", "naïve", "über", "señor", "élan", "façade", "crème", "brûlée", "Zoë", "München", "déjà", "vu",
    "Ångström", "smörgåsbord", "Łódź", "piñata",
};
constexpr std::string_view kCjk[] = {"日本語のテキスト", "你好世界", "東京へ行く", "静かな夜"};

struct Book {
  std::string text;
  // The generator's own tally, which only decides when to stop. Headings and marks are left out of
  // it, and the printed and reported word counts come from the counting code instead.
  std::size_t words = 0;
};

class BookWriter {
 public:
  explicit BookWriter(bool with_marks) : with_marks_(with_marks) {}

  // Call it once per writer: the book is moved out at the end, while the random state and the
  // paragraph counter stay where they stopped.
  Book write() {
    int chapter = 0;
    while (book_.words < kBookWords) {
      ++chapter;
      line("# Chapter " + std::to_string(chapter));
      line("");
      for (int scene = 1; scene <= 4 && book_.words < kBookWords; ++scene) {
        line("## Scene " + std::to_string(scene));
        line("");
        for (int p = 0; p < 8; ++p) paragraph();
        if (scene == 2) table();
      }
    }
    return std::move(book_);
  }

 private:
  void line(std::string_view s) {
    book_.text += s;
    book_.text += "\r\n";
  }

  // One draw picks the list and a second the word: 0 to 2 gives CJK (3%), 3 to 11 accented (9%)
  // and 12 to 99 ASCII (88%).
  std::string_view pick_word() {
    const unsigned r = rng_() % 100;
    if (r < 3) return kCjk[rng_() % std::size(kCjk)];
    if (r < 12) return kAccented[rng_() % std::size(kAccented)];
    return kAscii[rng_() % std::size(kAscii)];
  }

  void sentence(std::string& out) {
    const unsigned n = 6 + rng_() % 14;
    for (unsigned i = 0; i < n; ++i) {
      // About one gap in forty is an em dash with no spaces, so two words then touch without any
      // white space between them.
      if (i > 0) out += (rng_() % 40 == 0) ? "\u2014" : " ";
      const std::string_view w = pick_word();
      const unsigned style = rng_() % 30;
      if (style == 0) {
        out += "*"; out += w; out += "*";
      } else if (style == 1) {
        out += "**"; out += w; out += "**";
      } else if (style == 2) {
        out += "_"; out += w; out += "_";
      } else {
        out += w;
      }
      // Each pick adds one, even a CJK phrase or a hyphenated word.
      ++book_.words;
    }
    out += (rng_() % 5 == 0) ? "?" : ".";
  }

  void paragraph() {
    std::string p;
    const unsigned n = 3 + rng_() % 4;
    for (unsigned i = 0; i < n; ++i) {
      if (i > 0) p += ' ';
      sentence(p);
    }
    // Marks land on paragraphs 6, 12, 18 and so on. Picking one takes an extra random draw, so the
    // marked book differs from the plain one in its later words too, not just in its marks.
    if (with_marks_ && ++paragraphs_ % 6 == 0) {
      static constexpr std::string_view kMarks[] = {
          " {++and then she left++}", " {--quietly--}", " {~~old~>new~~}", " {==the letter==}{>>why?<<}"};
      p += kMarks[rng_() % std::size(kMarks)];
    }
    line(p);
    line("");
  }

  void table() {
    line("| Name | Place | Year |");
    line("|------|-------|------|");
    line("| Anna | *Lisbon* | 1987 |");
    line("| Zoë | München | 1990 |");
    line("");
    book_.words += 10;
  }

  bool with_marks_;
  Book book_;
  // The fixed seed gives the same book on every run, which keeps timings comparable; changing it,
  // or the order of the draws, changes the text.
  std::mt19937 rng_{20240611};
  unsigned paragraphs_ = 0;
};

// Built on the first call and kept. The benchmarks call it before their timed loop, so generation
// is not measured.
const Book& book() {
  static const Book b = BookWriter(false).write();
  return b;
}
const Book& book_with_marks() {
  static const Book b = BookWriter(true).write();
  return b;
}

// Call it after the loop, when the iteration count is final. `words` is for one pass: 3 iterations
// over 200,000 words report 600,000 items.
void report(benchmark::State& state, const std::string& text, std::uint32_t words) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words));
}

void BM_CountText(benchmark::State& state) {
  const std::string& text = book().text;
  zazuv::Counts c;
  for (auto _ : state) benchmark::DoNotOptimize(c = count_text(text));
  report(state, text, c.words);
}
BENCHMARK(BM_CountText)->Unit(benchmark::kMillisecond);

void BM_CountTextWithMarks(benchmark::State& state) {
  const std::string& text = book_with_marks().text;
  zazuv::Counts c;
  for (auto _ : state) benchmark::DoNotOptimize(c = count_text(text));
  report(state, text, c.words);
}
BENCHMARK(BM_CountTextWithMarks)->Unit(benchmark::kMillisecond);

void BM_StripMarkup(benchmark::State& state) {
  const std::string& text = book().text;
  for (auto _ : state) benchmark::DoNotOptimize(zazuv::counts::strip_markup(text));
  report(state, text, count_text(text).words);
}
BENCHMARK(BM_StripMarkup)->Unit(benchmark::kMillisecond);

void BM_CountChars(benchmark::State& state) {
  // Stripped before the loop so that only the character count is timed; the byte rate therefore
  // refers to the stripped text, not to the book.
  const std::string stripped = zazuv::counts::strip_markup(book().text);
  for (auto _ : state) benchmark::DoNotOptimize(zazuv::counts::count_chars(stripped));
  report(state, stripped, zazuv::counts::count_words(stripped));
}
BENCHMARK(BM_CountChars)->Unit(benchmark::kMillisecond);

void BM_ScanMarks(benchmark::State& state) {
  const std::string& text = book_with_marks().text;
  for (auto _ : state) benchmark::DoNotOptimize(zazuv::critic::scan_marks(text));
  report(state, text, count_text(text).words);
}
BENCHMARK(BM_ScanMarks)->Unit(benchmark::kMillisecond);

int write_text(const char* path) {
  std::ofstream f(path, std::ios::binary);
  f << book().text;
  // Closing flushes the last bytes, so the check below catches a failed write as well as a file
  // that did not open.
  f.close();
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::printf("%u\n", count_text(book().text).words);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-text") == 0) return write_text(argv[2]);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left, such as `--write-text` without a
  // path, ends the program with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
