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

void add_passage(PassageIndex& index, Passage passage, std::initializer_list<Piece> pieces) {
  std::unordered_map<std::string, std::uint32_t> frequency;
  std::uint32_t length = 0;
  for (const Piece& piece : pieces) {
    memory::for_each_search_token(piece.text, [&](std::string_view term) {
      frequency[std::string(term)] += piece.weight;
      length += piece.weight;
    });
  }
  const auto position = static_cast<std::uint32_t>(index.passages.size());
  passage.length = length;
  index.passages.push_back(std::move(passage));
  for (auto& [term, f] : frequency) index.postings[term].push_back({position, f});
}

const std::string& title_of(const ai::ProjectView& view, const std::string& id) {
  static const std::string empty;
  const ai::ViewDocument* doc = view::find_document(view, id);
  return doc ? doc->title : empty;
}

}  // namespace

PassageIndex build_index(const ai::ProjectView& view, std::span<const SceneMemory> memories) {
  PassageIndex index;
  for (const ai::ViewDocument& doc : view.documents) {
    add_passage(index, {doc.id, doc.title, PassageKind::scene, 0},
                {{doc.title, 2}, {doc.synopsis ? *doc.synopsis : std::string_view{}, 1}, {doc.body, 1}});
  }
  for (const ai::ViewEntry& entry : view.entries) {
    const auto kind = entry.kind == ai::kKindLore ? PassageKind::lore : PassageKind::codex;
    const std::string aliases = join(entry.aliases, " ");
    add_passage(index, {entry.id, entry.title, kind, 0},
                {{entry.title, 2},
                 {aliases, 2},
                 {entry.summary ? *entry.summary : std::string_view{}, 1},
                 {entry.body, 1}});
  }
  for (const SceneMemory& memory : memories) {
    const std::string changes = join(memory.changes, "\n");
    add_passage(index, {memory.id, title_of(view, memory.id), PassageKind::memory, 0},
                {{memory.summary, 1}, {memory.when ? *memory.when : std::string_view{}, 1}, {changes, 1}});
  }
  if (!index.passages.empty()) {
    double total = 0;
    for (const Passage& p : index.passages) total += p.length;
    index.average_length = total / static_cast<double>(index.passages.size());
  }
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
