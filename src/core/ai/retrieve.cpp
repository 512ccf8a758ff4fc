/*
 * Ranks passages of a project against a text query with BM25 scoring. Scenes, entries and scene
 * memories are each cut into weighted terms, which a small hash table counts; the counts then go
 * into an inverted index from term to passages. Build the index by adding passages and finishing
 * it last, since the finishing step computes the average length that ranking divides by. Ranking
 * walks only the postings of the query's terms, so a passage sharing no term with the query yields
 * no hit.
 */
#include "core/ai/retrieve.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/ai/search_tokens.hpp"

namespace zazuv::retrieve {
namespace {

struct Piece {
  std::string_view text;
  std::uint32_t weight;
};

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// The terms of one passage as they are counted: each distinct term once, in
// order of first sight, its bytes in one buffer, found through an open
// hash table of positions.
class TermCounter {
 public:
  TermCounter() : slots_(kFirstSlots, 0) { text_.reserve(1024); }

  void add(std::string_view term, std::uint32_t weight) {
    // The length is weighted like the frequencies: three title terms of weight 2 add 6, repeated
    // terms included.
    length_ += weight;
    const std::size_t n = term.size();
    const std::uint64_t head = first_bytes(term);
    std::uint64_t h = mix(n ^ head);
    // Bytes past the head are mixed in by whole words, then a last word that may overlap them: a
    // 20-byte term reads bytes 0 to 7, 8 to 15 and 12 to 19.
    for (std::size_t i = 8; i + 8 <= n; i += 8) h = mix(h ^ word_at(term, i));
    if (n > 8 && n % 8 != 0) h = mix(h ^ word_at(term, n - 8));
    const std::size_t mask = slots_.size() - 1;
    // The top bits of the hash choose the first slot, then probing goes on linearly and wraps by
    // the mask, which needs a power of two as table size. The loop ends because at least half the
    // slots are always empty.
    for (std::size_t i = h >> shift_;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        terms_.push_back({head, h, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(n), weight});
        text_.append(term);
        slots_[i] = static_cast<std::uint32_t>(terms_.size());
        // The 129th distinct term doubles the first 256 slots. Growing comes after the slot is
        // written, and the return keeps the outdated mask from being used again.
        if (terms_.size() * 2 > slots_.size()) grow();
        return;
      }
      Term& t = terms_[slot - 1];
      // Terms of up to eight bytes are equal when their sizes and heads are.
      if (t.head == head && t.size == n &&
          (n <= 8 || std::memcmp(text_.data() + t.offset + 8, term.data() + 8, n - 8) == 0)) {
        t.frequency += weight;
        return;
      }
    }
  }

  TermCounts take() const {
    TermCounts out;
    out.length = length_;
    out.terms.reserve(terms_.size());
    for (const Term& t : terms_) out.terms.emplace_back(text_.substr(t.offset, t.size), t.frequency);
    return out;
  }

 private:
  static constexpr std::size_t kFirstSlots = 256;
  static constexpr int kFirstShift = 56;  // 64 less the bits of kFirstSlots
  struct Term {
    std::uint64_t head;  // the first eight bytes, zeros past the end
    std::uint64_t hash;
    // An offset into text_ rather than a pointer, as appending may move the buffer.
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t frequency;
  };

  // The high bits of the product depend on every bit of the input: the
  // table is indexed by them.
  static std::uint64_t mix(std::uint64_t h) { return (h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull; }
  static std::uint64_t word_at(std::string_view s, std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    return word;
  }
  static std::uint32_t word4_at(std::string_view s, std::size_t at) {
    std::uint32_t word;
    std::memcpy(&word, s.data() + at, 4);
    return word;
  }
  // Without a loop over the bytes: short terms are read as two words that
  // may overlap, or as their first, middle and last bytes.
  static std::uint64_t first_bytes(std::string_view s) {
    const std::size_t n = s.size();
    if (n >= 8) return word_at(s, 0);
    // For five bytes the second word holds bytes 1 to 4 and is shifted by 8 bits, so the
    // overlapping bytes 1 to 3 land on themselves and the OR leaves them unchanged.
    if (n >= 4) return word4_at(s, 0) | (std::uint64_t(word4_at(s, n - 4)) << (8 * (n - 4)));
    if (n == 0) return 0;
    const auto byte = [&](std::size_t i) { return std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i); };
    // The three reads cover sizes 1 to 3: size 2 reads bytes 0, 1 and 1, size 3 reads 0, 1 and 2.
    return byte(0) | byte(n / 2) | byte(n - 1);
  }

  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    // Twice the slots need one more bit of the hash as index, so the shift drops with each
    // doubling.
    --shift_;
    // The terms are already distinct, so the stored hashes suffice to place them again without
    // comparing any text.
    for (std::size_t k = 0; k < terms_.size(); ++k) {
      std::size_t i = terms_[k].hash >> shift_;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_ = std::move(slots);
  }

  std::vector<std::uint32_t> slots_;  // 0 empty, else a position in terms_ plus one
  std::vector<Term> terms_;
  std::string text_;
  int shift_ = kFirstShift;
  std::uint32_t length_ = 0;
};

TermCounts count_terms(std::initializer_list<Piece> pieces) {
  TermCounter counter;
  for (const Piece& piece : pieces)
    memory::for_each_token(piece.text, [&](std::string_view term) { counter.add(term, piece.weight); });
  return counter.take();
}

// Returns a reference, so an unknown id needs the static empty string, which outlives the call.
const std::string& title_of(const ai::ProjectView& view, const std::string& id) {
  static const std::string empty;
  const ai::ViewDocument* doc = view::find_document(view, id);
  return doc ? doc->title : empty;
}

}  // namespace

TermCounts document_terms(std::string_view title, const std::optional<std::string>& synopsis, std::string_view body) {
  return count_terms({{title, 2}, {synopsis ? std::string_view(*synopsis) : std::string_view{}, 1}, {body, 1}});
}

TermCounts entry_terms(const ai::ViewEntry& entry) {
  // Held in a local because the pieces are only views: the joined text must live until the
  // counting is done.
  const std::string aliases = join(entry.aliases, " ");
  return count_terms({{entry.title, 2},
                      {aliases, 2},
                      {entry.summary ? *entry.summary : std::string_view{}, 1},
                      {entry.body, 1}});
}

// The scene's title is not counted here; it only labels the passage.
TermCounts memory_terms(const SceneMemory& memory) {
  const std::string changes = join(memory.changes, "\n");
  return count_terms({{memory.summary, 1}, {memory.when ? *memory.when : std::string_view{}, 1}, {changes, 1}});
}

PassageKind entry_kind(const ai::ViewEntry& entry) {
  return entry.kind == ai::kKindLore ? PassageKind::lore : PassageKind::codex;
}

// Expects each term once in the counts: a passage then adds one posting per term, and the size of
// a posting list is the number of passages holding that term. The length in the passage given is
// overwritten.
void add_passage(PassageIndex& index, Passage passage, const TermCounts& terms) {
  const auto position = static_cast<std::uint32_t>(index.passages.size());
  passage.length = terms.length;
  index.passages.push_back(std::move(passage));
  for (const auto& [term, f] : terms.terms) index.postings[term].push_back({position, f});
}

void finish_index(PassageIndex& index) {
  index.average_length = 0;
  if (index.passages.empty()) return;
  double total = 0;
  for (const Passage& p : index.passages) total += p.length;
  index.average_length = total / static_cast<double>(index.passages.size());
}

PassageIndex build_index(const ai::ProjectView& view, std::span<const SceneMemory> memories) {
  PassageIndex index;
  for (const ai::ViewDocument& doc : view.documents)
    add_passage(index, {doc.id, doc.title, PassageKind::scene, 0}, document_terms(doc.title, doc.synopsis, doc.body));
  for (const ai::ViewEntry& entry : view.entries)
    add_passage(index, {entry.id, entry.title, entry_kind(entry), 0}, entry_terms(entry));
  for (const SceneMemory& memory : memories)
    add_passage(index, {memory.id, title_of(view, memory.id), PassageKind::memory, 0}, memory_terms(memory));
  finish_index(index);
  return index;
}

std::vector<Hit> rank(const PassageIndex& index, std::string_view query,
                      std::span<const PassageKind> kinds, std::size_t limit) {
  std::vector<std::string> terms = memory::search_tokens(query);
  std::sort(terms.begin(), terms.end());
  // Sorted so that duplicates are adjacent; a word repeated in the query counts once.
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());

  const double n = static_cast<double>(index.passages.size());
  // The floor of 1 avoids a division by zero when no passage has any terms.
  const double average = index.average_length < 1 ? 1 : index.average_length;
  std::unordered_map<std::uint32_t, double> scores;
  for (const std::string& term : terms) {
    auto it = index.postings.find(term);
    if (it == index.postings.end()) continue;
    const double df = static_cast<double>(it->second.size());
    // The 1 inside the logarithm keeps the weight positive even for a term found in every passage:
    // with n and df both 10 it is ln(0.5 / 10.5 + 1), about 0.047.
    const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1);
    for (const Posting& p : it->second) {
      const double f = p.frequency;
      const double length = index.passages[p.passage].length;
      // BM25 with k1 = 1.2 and b = 0.75; 2.2 is k1 + 1. At average length a frequency of 1 gives
      // the factor 2.2 / 2.2 = 1, and 2 gives 4.4 / 3.2 = 1.375, so repeats gain less and less. At
      // twice the average length a frequency of 1 gives 2.2 / 3.1, about 0.71.
      scores[p.passage] += idf * f * 2.2 / (1.2 * (0.25 + 0.75 * length / average) + f);
    }
  }

  std::vector<Hit> hits;
  for (const auto& [position, score] : scores) {
    const Passage& p = index.passages[position];
    // Kinds are filtered after scoring, so the term weights and the average length still come from
    // the whole index. An empty list of kinds gives no hits.
    if (std::find(kinds.begin(), kinds.end(), p.kind) == kinds.end()) continue;
    hits.push_back({p.id, p.title, score, p.kind});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    // Scores come out of an unordered map, so ties are settled by kind and id to keep the order,
    // and what the limit cuts off, repeatable.
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zazuv::retrieve
