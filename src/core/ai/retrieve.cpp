#include "core/ai/retrieve.hpp"

#include <algorithm>
#include <cmath>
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

struct TermHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

TermCounts count_terms(std::initializer_list<Piece> pieces) {
  std::unordered_map<std::string, std::uint32_t, TermHash, std::equal_to<>> frequency;
  std::uint32_t length = 0;
  for (const Piece& piece : pieces) {
    memory::for_each_search_token(piece.text, [&](std::string_view term) {
      // A string is made only for a term not seen before in the passage.
      auto it = frequency.find(term);
      if (it == frequency.end()) it = frequency.emplace(std::string(term), 0).first;
      it->second += piece.weight;
      length += piece.weight;
    });
  }
  TermCounts out;
  out.length = length;
  out.terms.reserve(frequency.size());
  for (auto& [term, f] : frequency) out.terms.emplace_back(term, f);
  return out;
}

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
  const std::string aliases = join(entry.aliases, " ");
  return count_terms({{entry.title, 2},
                      {aliases, 2},
                      {entry.summary ? *entry.summary : std::string_view{}, 1},
                      {entry.body, 1}});
}

TermCounts memory_terms(const SceneMemory& memory) {
  const std::string changes = join(memory.changes, "\n");
  return count_terms({{memory.summary, 1}, {memory.when ? *memory.when : std::string_view{}, 1}, {changes, 1}});
}

PassageKind entry_kind(const ai::ViewEntry& entry) {
  return entry.kind == ai::kKindLore ? PassageKind::lore : PassageKind::codex;
}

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
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());

  const double n = static_cast<double>(index.passages.size());
  const double average = index.average_length < 1 ? 1 : index.average_length;
  std::unordered_map<std::uint32_t, double> scores;
  for (const std::string& term : terms) {
    auto it = index.postings.find(term);
    if (it == index.postings.end()) continue;
    const double df = static_cast<double>(it->second.size());
    const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1);
    for (const Posting& p : it->second) {
      const double f = p.frequency;
      const double length = index.passages[p.passage].length;
      scores[p.passage] += idf * f * 2.2 / (1.2 * (0.25 + 0.75 * length / average) + f);
    }
  }

  std::vector<Hit> hits;
  for (const auto& [position, score] : scores) {
    const Passage& p = index.passages[position];
    if (std::find(kinds.begin(), kinds.end(), p.kind) == kinds.end()) continue;
    hits.push_back({p.id, p.title, score, p.kind});
  }
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace zazuv::retrieve
