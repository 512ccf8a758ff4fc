#pragma once
// Okapi BM25 (k1 = 1.2, b = 0.75) over the passages of a project view: its
// scenes, codex and lore entries, and scene memories. Built per question, or
// kept by a reader that knows its passages have not changed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ai/project_view.hpp"
#include "core/ai/scene_memory.hpp"

namespace zazuv::retrieve {

// The order of the values also breaks ties between equal scores.
enum class PassageKind : std::uint8_t { scene = 0, codex = 1, lore = 2, memory = 3 };

struct Passage {
  std::string id;
  std::string title;
  PassageKind kind = PassageKind::scene;
  std::uint32_t length = 0;  // weighted number of terms
};

struct Posting {
  std::uint32_t passage;    // position in `passages`
  std::uint32_t frequency;  // weighted term frequency
};

struct PassageIndex {
  std::vector<Passage> passages;
  std::unordered_map<std::string, std::vector<Posting>> postings;
  double average_length = 0;
};

struct Hit {
  std::string id;
  std::string title;
  double score = 0;
  PassageKind kind = PassageKind::scene;
};

// The weighted terms of one passage and their total, as the index counts
// them; worked out once, they can be added to any number of indexes.
struct TermCounts {
  std::vector<std::pair<std::string, std::uint32_t>> terms;
  std::uint32_t length = 0;
};

TermCounts document_terms(std::string_view title, const std::optional<std::string>& synopsis, std::string_view body);
TermCounts entry_terms(const ai::ViewEntry& entry);
TermCounts memory_terms(const SceneMemory& memory);
// Appends the passage with its terms (its length is taken from them).
void add_passage(PassageIndex& index, Passage passage, const TermCounts& terms);
PassageKind entry_kind(const ai::ViewEntry& entry);
// Sets the average length from the passages.
void finish_index(PassageIndex& index);

// Documents in view order, then entries, then the memories in the given order.
PassageIndex build_index(const ai::ProjectView& view, std::span<const SceneMemory> memories);
// Best first, only of the given kinds, at most `limit`.
std::vector<Hit> rank(const PassageIndex& index, std::string_view query,
                      std::span<const PassageKind> kinds, std::size_t limit);

}  // namespace zazuv::retrieve
