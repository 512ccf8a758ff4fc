/*
 * Draws full names from the culture data with one seeded generator. generate checks the filter,
 * settles the usable cultures once in a Preparation and then repeats one_attempt until it has
 * enough different names or runs out of attempts. An attempt chooses its cultures first and then
 * its parts; draw_part filters a name list, ranks it with rank_pool and picks with weighted_pick.
 * The same NameRng passes through all of it, so adding, dropping or reordering a draw changes what
 * existing seeds produce.
 */
#include "core/names/generate.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/names/names_data.hpp"

namespace zazuv::names {

// The result refers into `culture`, and draw_part keeps pointers to its elements, so the data must
// stay unchanged while a pool is in use.
const std::vector<Name>& list_of_kind(const Culture& culture, NamePartKind kind) {
  switch (kind) {
    case NamePartKind::family: return culture.family;
    case NamePartKind::single: return culture.single;
    case NamePartKind::given:
    case NamePartKind::patronym: break;
  }
  return culture.given;
}

bool gender_fits(std::optional<NameGender> gender, GenderFilter filter) {
  const NameGender g = gender.value_or(NameGender::u);
  switch (filter) {
    case GenderFilter::any: return true;
    case GenderFilter::m: return g != NameGender::f;
    case GenderFilter::f: return g != NameGender::m;
  }
  return true;
}

NamePool rank_pool(std::vector<const Name*> candidates, Commonness commonness) {
  // Stability keeps equal weights in data order; without it the cut-off and the pick could differ
  // between standard libraries for the same seed.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Name* a, const Name* b) { return a->w > b->w; });
  const std::size_t n = candidates.size();
  NamePool pool;
  if (n == 0) return pool;
  // A weight of 0 counts as 1, so such a name can still be drawn and a pool with names never
  // totals 0.
  auto weight_of = [](const Name* name) { return static_cast<std::uint64_t>(std::max<std::uint32_t>(name->w, 1)); };
  switch (commonness) {
    case Commonness::common: {
      // A quarter rounded up: 5 candidates keep (5 + 3) / 4 = 2, and a single one is kept.
      const std::size_t keep = std::max<std::size_t>(1, (n + 3) / 4);
      for (std::size_t i = 0; i < keep; ++i) pool.push_back({candidates[i], weight_of(candidates[i])});
      break;
    }
    case Commonness::any:
      for (const Name* name : candidates) pool.push_back({name, weight_of(name)});
      break;
    case Commonness::rare: {
      // Half rounded up, from the light end: 5 candidates keep 3, at indexes 2 to 4.
      const std::size_t keep = std::max<std::size_t>(1, (n + 1) / 2);
      for (std::size_t i = n - keep; i < n; ++i) pool.push_back({candidates[i], 1});
      break;
    }
  }
  return pool;
}

std::optional<PoolEntry> weighted_pick(NameRng& rng, const NamePool& pool) {
  std::uint64_t total = 0;
  for (const PoolEntry& e : pool) total += e.weight;
  // Returns before the generator is touched, so an empty pool does not advance the sequence.
  if (total == 0) return std::nullopt;
  // Walks the weights as adjoining ranges. With weights 5, 3, 2 and r = 6 the first entry is
  // passed, r becomes 1, and the second is taken because 1 < 3.
  std::uint64_t r = rng.below(total);
  for (const PoolEntry& e : pool) {
    if (r < e.weight) return e;
    r -= e.weight;
  }
  return std::nullopt;
}

// Gives none for an unknown culture or when the filters leave no name; neither case uses up a
// draw.
std::optional<NamePart> draw_part(NameRng& rng, const NamesData& data, std::string_view culture,
                                  NamePartKind kind, const std::vector<std::string>& excluded,
                                  GenderFilter gender, Commonness commonness) {
  const Culture* c = find_culture(data, culture);
  if (!c) return std::nullopt;
  std::vector<const Name*> candidates;
  for (const Name& name : list_of_kind(*c, kind)) {
    // Exclusion goes by text, so every entry with the same spelling drops out.
    if (std::find(excluded.begin(), excluded.end(), name.t) != excluded.end()) continue;
    // Family names are drawn whatever gender is asked for.
    if (kind != NamePartKind::family && !gender_fits(name.g, gender)) continue;
    candidates.push_back(&name);
  }
  auto picked = weighted_pick(rng, rank_pool(std::move(candidates), commonness));
  if (!picked) return std::nullopt;
  return NamePart{kind, picked->name->t, picked->name->n, std::string(culture)};
}

namespace {

bool has_given_and_family(const Culture& c) { return !c.given.empty() && !c.family.empty(); }

// One draw over the candidates; none when the list is empty (the draw is
// made all the same, so seeded batches keep their sequence).
std::optional<std::string> draw_code(NameRng& rng, const std::vector<std::string>& candidates) {
  // An empty list still calls below(1), which advances the generator and yields 0; the next test
  // then turns that into none.
  const std::uint64_t i = rng.below(candidates.empty() ? 1 : candidates.size());
  if (i >= candidates.size()) return std::nullopt;
  return candidates[i];
}

// Keeps the order of the rest, as the drawn number is an index into it. With no code the list is
// returned whole.
std::vector<std::string> without(const std::vector<std::string>& codes, const std::optional<std::string>& code) {
  std::vector<std::string> out;
  for (const std::string& c : codes)
    if (!code || c != *code) out.push_back(c);
  return out;
}

// Looks the part up again by its text, the first match deciding. A fixed part that is not in the
// data comes out as u.
NameGender gender_of_part(const NamesData& data, const NamePart& part) {
  const Culture* c = find_culture(data, part.culture);
  if (!c) return NameGender::u;
  for (const Name& name : list_of_kind(*c, part.kind))
    if (name.t == part.text) return name.g.value_or(NameGender::u);
  return NameGender::u;
}

// Worked out once per generate call and only read by the attempts.
struct Preparation {
  // Cultures with both given and family names, so each can supply either side of a mixed name.
  std::vector<std::string> mixable;
  std::vector<std::string> base;
  bool mixing = false;
  std::optional<NamePart> given;
  std::optional<NamePart> family;
};

// None means this attempt failed; the draws it made are not taken back, and generate simply goes
// on to the next one.
std::optional<GeneratedName> one_attempt(NameRng& rng, const NamesData& data, const NameFilter& filter,
                                         const Preparation& prep) {
  const auto& G = prep.given;
  const auto& F = prep.family;
  // cg is the culture the given name is drawn from; cm supplies the family names and sets the
  // order and the number of families.
  std::string cg, cm;
  if (!prep.mixing) {
    std::vector<std::string> candidates;
    for (const std::string& c : prep.base) {
      const Culture& culture = *find_culture(data, c);
      // A fixed given name asks for cultures that have given names, a fixed family name for those
      // with family names. If that leaves none, the whole base is used.
      if ((!G || !culture.given.empty()) && (!F || !culture.family.empty())) candidates.push_back(c);
    }
    if (candidates.empty()) candidates = prep.base;
    cg = cm = candidates[rng.below(candidates.size())];
  } else {
    if (G) {
      cg = G->culture;
    } else {
      auto code = draw_code(rng, without(prep.mixable, F ? std::optional(F->culture) : std::nullopt));
      if (!code) return std::nullopt;
      cg = *code;
    }
    if (F) {
      cm = F->culture;
    } else {
      // Leaving out cg makes the two cultures differ. Only when both parts are fixed can they be
      // the same, and then no culture is drawn.
      auto code = draw_code(rng, without(prep.mixable, cg));
      if (!code) return std::nullopt;
      cm = *code;
    }
  }

  // A fixed family name may carry a culture the data does not have; it then gets the given-family
  // order and one family name.
  const Culture* main = find_culture(data, cm);
  const NameOrder O = main ? main->order : NameOrder::given_family;
  const std::uint32_t N = std::max<std::uint32_t>(main ? main->families : 1, 1);

  GeneratedName out;
  NamePart personal;
  // Single names are for unmixed requests with nothing fixed. Otherwise such a culture is treated
  // as given-family, and the order reported below is changed to match.
  if (O == NameOrder::single && !prep.mixing && !G && !F) {
    auto part = draw_part(rng, data, cm, NamePartKind::single, {}, filter.gender, filter.commonness);
    if (!part) return std::nullopt;
    personal = *part;
    out.parts = {personal};
    out.order = NameOrder::single;
  } else {
    if (G) {
      personal = *G;
    } else {
      auto part = draw_part(rng, data, cg, NamePartKind::given, {}, filter.gender, filter.commonness);
      if (!part) return std::nullopt;
      personal = *part;
    }
    std::vector<NamePart> families;
    if (F) families.push_back(*F);
    // A fixed family name counts towards N, and names already taken are excluded so none repeats.
    // Running out is a failure only if there is no family name at all.
    while (families.size() < N) {
      std::vector<std::string> taken;
      for (const NamePart& p : families) taken.push_back(p.text);
      auto part = draw_part(rng, data, cm, NamePartKind::family, taken, filter.gender, filter.commonness);
      if (!part) {
        if (families.empty()) return std::nullopt;
        break;
      }
      families.push_back(std::move(*part));
    }
    if (O == NameOrder::family_given) {
      out.parts = families;
      out.parts.push_back(personal);
    } else {
      out.parts.push_back(personal);
      out.parts.insert(out.parts.end(), families.begin(), families.end());
    }
    out.order = O == NameOrder::single ? NameOrder::given_family : O;
  }

  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    if (i) out.display += ' ';
    out.display += out.parts[i].text;
  }
  // Parts of one culture report its code; otherwise the codes are joined, the given name's first,
  // as in "aa+bb", whatever the display order.
  const bool one_culture = std::all_of(out.parts.begin(), out.parts.end(),
                                       [&](const NamePart& p) { return p.culture == out.parts[0].culture; });
  if (one_culture) {
    out.culture = out.parts[0].culture;
  } else {
    std::string family_culture = cm;
    for (const NamePart& p : out.parts)
      if (p.kind == NamePartKind::family) {
        family_culture = p.culture;
        break;
      }
    out.culture = fmt::format("{}+{}", personal.culture, family_culture);
  }
  out.gender = gender_of_part(data, personal);
  return out;
}

}  // namespace

Result<std::vector<GeneratedName>> generate(const NamesData& data, const NameFilter& filter,
                                            std::uint64_t fallback_seed) {
  if (filter.count < 1 || filter.count > kMaxNames)
    return fail(CoreError::Invalid(fmt::format("count {} is not 1\u2013100", filter.count)));
  // The later steps dereference find_culture without a null test, so unknown codes must be refused
  // here.
  for (const std::string& code : filter.cultures)
    if (!find_culture(data, code)) return fail(CoreError::Invalid(fmt::format("unknown culture {}", code)));

  std::vector<std::string> pool;
  if (filter.cultures.empty()) {
    for (const auto& [code, _] : data.cultures) pool.push_back(code);
  } else {
    pool = filter.cultures;
    // Sorting and removing repeats makes the result independent of how the request lists its
    // cultures. It also matches the map's order, so naming all cultures equals naming none.
    std::sort(pool.begin(), pool.end());
    pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  }
  Preparation prep;
  for (const std::string& code : pool)
    if (has_given_and_family(*find_culture(data, code))) prep.mixable.push_back(code);
  // With fewer than two usable cultures a request to mix quietly becomes an unmixed one.
  prep.mixing = filter.mix && prep.mixable.size() >= 2;
  prep.base = prep.mixing ? prep.mixable : pool;
  if (filter.fixed) {
    prep.given = filter.fixed->given;
    prep.family = filter.fixed->family;
  }

  // A seed of 0 counts as given; only an absent one uses the fallback.
  NameRng rng(filter.seed ? static_cast<std::uint64_t>(*filter.seed) : fallback_seed);
  std::vector<GeneratedName> out;
  // Bounds the work when the data cannot supply enough different names: 3 names allow 150
  // attempts, after which the list is returned short.
  const std::uint64_t attempts = static_cast<std::uint64_t>(filter.count) * kAttemptsPerName;
  for (std::uint64_t attempt = 0; attempt < attempts && out.size() < filter.count; ++attempt) {
    auto name = one_attempt(rng, data, filter, prep);
    if (!name) continue;
    // Names are compared by displayed text alone, so the same text from another culture is dropped
    // as a repeat.
    const bool known = std::any_of(out.begin(), out.end(), [&](const GeneratedName& n) { return n.display == name->display; });
    if (!known) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace zazuv::names
