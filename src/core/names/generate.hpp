#pragma once
// The name generator: full names drawn from the name data by a filter, the
// same names for the same seed. The part drawing, pool ranking, weighted
// pick and gender test serve the family suggestions too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/names/name_records.hpp"
#include "core/names/name_rng.hpp"

namespace zazuv::names {

inline constexpr std::uint32_t kMaxNames = 100;
inline constexpr std::uint32_t kAttemptsPerName = 50;

struct PoolEntry {
  const Name* name = nullptr;
  std::uint64_t weight = 0;
};
using NamePool = std::vector<PoolEntry>;

// The culture's list for a kind; a patronym draws on the given names.
const std::vector<Name>& list_of_kind(const Culture& culture, NamePartKind kind);
// A name without a gender counts as unisex, which fits both m and f.
bool gender_fits(std::optional<NameGender> gender, GenderFilter filter);
// Heaviest first (stable); common keeps the top quarter, rare the bottom
// half weighted evenly, any keeps all.
NamePool rank_pool(std::vector<const Name*> candidates, Commonness commonness);
// Draws nothing from an empty pool.
std::optional<PoolEntry> weighted_pick(NameRng& rng, const NamePool& pool);
std::optional<NamePart> draw_part(NameRng& rng, const NamesData& data, std::string_view culture,
                                  NamePartKind kind, const std::vector<std::string>& excluded,
                                  GenderFilter gender, Commonness commonness);

// Up to `count` names; the filter's seed, else `fallback_seed`, seeds the
// draw. Refuses a count outside 1–100 and unknown cultures.
Result<std::vector<GeneratedName>> generate(const NamesData& data, const NameFilter& filter,
                                            std::uint64_t fallback_seed);

}  // namespace zazuv::names
