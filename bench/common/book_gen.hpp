/*
 * Writes a whole project folder to disk and returns the scene paths with the word count.
 * generate_book goes through parts, chapters and scenes in nested loops, taking ids from one
 * counter and prose from one random generator, so a change to the loop order or to the number of
 * draws alters what follows. A folder's _folder.yaml lists its children's ids, and is therefore
 * written after the loop that hands them out.
 */
#pragma once
// A synthetic book for the benchmarks: a project folder with nested
// manuscript folders, documents with front matter, some with CRLF line
// breaks, some with non-ASCII prose. Deterministic for a given seed.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace zazuv::bench {

// The defaults make 10 × 3 × 10 = 300 scenes. 200,000 words give 666 to each, and the last takes
// the 200 left over, 866 in all.
struct BookShape {
  int parts = 10;             // top-level folders of the manuscript
  int chapters_per_part = 3;  // folders inside each part
  int scenes_per_chapter = 10;
  std::uint64_t words = 200000;  // prose words over all scenes
  std::uint64_t seed = 1;
};

struct GeneratedBook {
  std::filesystem::path root;
  std::vector<std::filesystem::path> documents;  // every scene file, binder order
  std::uint64_t words = 0;                       // prose words written
};

namespace detail {

class Rng {
 public:
  // The + 1 turns seed 0 into state 1. A state of 0 would stay 0 through the shifts and xors in
  // next(), and each draw would be the same.
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  // Gives 0 to n - 1; n must not be 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

// prose() counts each entry as one word, so an entry must not contain a space.
inline const std::vector<std::string_view>& plain_words() {
  static const std::vector<std::string_view> w = {
      "the", "harbour", "light", "was", "cold", "and", "she", "walked", "along", "quay", "while",
      "gulls", "cried", "over", "black", "water", "of", "a", "storm", "coming", "in", "from",
      "sea", "he", "said", "nothing", "for", "long", "time", "then", "turned", "to", "lamp",
      "rope", "ferry", "bell", "rang", "twice", "night", "wind", "salt", "glass", "door", "open"};
  return w;
}

inline const std::vector<std::string_view>& accented_words() {
  static const std::vector<std::string_view> w = {
      "café", "naïve", "Zürich", "façade", "smörgåsbord", "crème", "jalapeño", "Ångström",
      "déjà", "vu", "Łódź", "straße", "日本語", "привет", "ελληνικά", "año"};
  return w;
}

// Writes n in mixed base, lowest digit first: one of 22 letters, then seven digits of base 32. For
// 100, 100 % 22 = 12 gives p and 100 / 22 = 4 gives 4, so the id is p4000000. Ids differ as long
// as n stays below 22 × 32^7.
inline std::string id_for(std::uint64_t n) {
  static constexpr std::string_view first = "abcdefghjkmnpqrstvwxyz";
  static constexpr std::string_view rest = "0123456789abcdefghjkmnpqrstvwxyz";
  std::string id(1, first[n % first.size()]);
  n /= first.size();
  for (int i = 0; i < 7; ++i) {
    id += rest[n % rest.size()];
    n /= rest.size();
  }
  return id;
}

// Binary mode keeps the line breaks as given, so CRLF and LF texts reach the disk unchanged.
inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Two ids a and b give order: [a, b], and none gives order: []. The title goes in unquoted, so it
// must be plain text that YAML reads as a string.
inline std::string folder_yaml(const std::string& id, const std::string& title,
                               const std::vector<std::string>& order) {
  std::string y = "id: " + id + "\ntitle: " + title + "\norder: [";
  for (std::size_t i = 0; i < order.size(); ++i) y += (i ? ", " : "") + order[i];
  return y + "]\n";
}

// Prose of exactly `words` words in paragraphs, with a little Markdown.
inline std::string prose(Rng& rng, std::uint64_t words, bool accented, std::string_view nl) {
  std::string out;
  std::uint64_t in_paragraph = 0;
  for (std::uint64_t i = 0; i < words; ++i) {
    // In accented prose about one word in four comes from the accented list. The extra draw
    // happens only when accented is set, so changing which scenes are accented also changes the
    // prose of later scenes.
    std::string_view w = (accented && rng.below(4) == 0) ? accented_words()[rng.below(accented_words().size())]
                                                         : plain_words()[rng.below(plain_words().size())];
    if (in_paragraph > 0) out += ' ';
    if (rng.below(60) == 0) {
      out += '*';
      out += w;
      out += '*';
    } else {
      out += w;
    }
    // The limit is drawn anew after each word, so a paragraph has 40 to 99 words: at 40 it ends
    // with a chance of 1 in 60, at 41 with 2 in 60, and at 99 for certain.
    if (++in_paragraph >= 40 + rng.below(60)) {
      out += '.';
      out += nl;
      out += nl;
      in_paragraph = 0;
    }
  }
  // Closes a paragraph cut short by the word count. If the last word just ended one, or words is
  // 0, nothing is added.
  if (in_paragraph) {
    out += '.';
    out += nl;
  }
  return out;
}

}  // namespace detail

// Writes the book into `root` (which must not exist yet or be empty).
inline GeneratedBook generate_book(const std::filesystem::path& root, const BookShape& shape = {}) {
  namespace fs = std::filesystem;
  using namespace detail;
  Rng rng(shape.seed);
  GeneratedBook book;
  book.root = root;
  fs::create_directories(root / "manuscript");
  fs::create_directories(root / "trash");
  fs::create_directories(root / ".zazuv");
  write_file(root / "zazuv.yaml",
             "format: 1\nid: " + id_for(1) + "\ntitle: The Drowned Harbour\nlang: en\n"
             "labels:\n- scene\n- chapter\n- interlude\nstatuses:\n- todo\n- draft\n- revised\n- done\n");
  const std::uint64_t scenes =
      static_cast<std::uint64_t>(shape.parts) * shape.chapters_per_part * shape.scenes_per_chapter;
  // Starts clear of ids 1 and 2, which the project and the manuscript folder use.
  std::uint64_t next_id = 100;
  std::uint64_t scene_no = 0;
  std::vector<std::string> part_ids;
  for (int p = 0; p < shape.parts; ++p) {
    const std::string part_id = id_for(next_id++);
    part_ids.push_back(part_id);
    const fs::path part = root / "manuscript" / ("Part " + std::to_string(p + 1));
    fs::create_directories(part);
    std::vector<std::string> chapter_ids;
    for (int c = 0; c < shape.chapters_per_part; ++c) {
      const std::string chapter_id = id_for(next_id++);
      chapter_ids.push_back(chapter_id);
      const fs::path chapter = part / ("Chapter " + std::to_string(c + 1));
      fs::create_directories(chapter);
      std::vector<std::string> scene_ids;
      // s starts again in each chapter while scene_no runs through the book: the first scene of
      // the second chapter is by default the file Scene 1.md with the title Scene 11.
      for (int s = 0; s < shape.scenes_per_chapter; ++s, ++scene_no) {
        const std::string id = id_for(next_id++);
        scene_ids.push_back(id);
        // Spread the words evenly; the last scene takes the remainder.
        const std::uint64_t words =
            shape.words / scenes + (scene_no + 1 == scenes ? shape.words % scenes : 0);
        // The periods 7 and 5 share no factor, so some scenes have both traits, the first at
        // scene_no 31.
        const bool crlf = scene_no % 7 == 3;
        const bool accented = scene_no % 5 == 1;
        const std::string_view nl = crlf ? "\r\n" : "\n";
        std::string text = std::string("---") + std::string(nl) + "id: " + id + std::string(nl) +
                           "title: Scene " + std::to_string(scene_no + 1) + std::string(nl) +
                           "status: draft" + std::string(nl) + "---" + std::string(nl) +
                           prose(rng, words, accented, nl);
        const fs::path file = chapter / ("Scene " + std::to_string(s + 1) + ".md");
        write_file(file, text);
        book.documents.push_back(file);
        book.words += words;
      }
      write_file(chapter / "_folder.yaml",
                 folder_yaml(chapter_id, "Chapter " + std::to_string(c + 1), scene_ids));
    }
    write_file(part / "_folder.yaml", folder_yaml(part_id, "Part " + std::to_string(p + 1), chapter_ids));
  }
  write_file(root / "manuscript" / "_folder.yaml", folder_yaml(id_for(2), "Manuscript", part_ids));
  return book;
}

}  // namespace zazuv::bench
