// The name generator and the family suggestions over the carried data:
// 100,000 names drawn across the nine cultures (a thousand requests of 100),
// and a family of 30 relatives drawn one suggestion after another, each
// relative's name joining the members the next draw must avoid.

#include <benchmark/benchmark.h>

#include <array>

#include "core/family/family_rules.hpp"
#include "core/family/suggest.hpp"
#include "core/names/generate.hpp"
#include "core/names/names_data.hpp"

namespace {

using namespace zazuv;

void BM_GenerateNames(benchmark::State& state) {
  const NamesData& data = names::data();
  NameFilter filter;
  filter.count = 100;
  std::uint64_t drawn = 0;
  for (auto _ : state) {
    for (std::uint32_t seed = 0; seed < 1000; ++seed) {
      filter.seed = seed;
      auto out = names::generate(data, filter, 0);
      drawn += out ? out->size() : 0;
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(drawn));
}
BENCHMARK(BM_GenerateNames)->Unit(benchmark::kMillisecond);

void BM_DrawFamilyOf30(benchmark::State& state) {
  const NamesData& data = names::data();
  const RulesData& rules = family::rules();
  NameFilter one;
  one.cultures = {"en"};
  one.count = 1;
  one.seed = 1;
  one.gender = GenderFilter::m;
  const GeneratedName person = names::generate(data, one, 0)->front();
  constexpr std::array<FamilyRole, 4> kRoles{FamilyRole::sibling, FamilyRole::child, FamilyRole::sibling,
                                             FamilyRole::child};
  std::int64_t members = 0;
  for (auto _ : state) {
    FamilyRequest request;
    request.person = person;
    request.count = 1;
    for (std::uint32_t i = 0; request.members.size() < 30 && i < 60; ++i) {
      request.role = kRoles[i % kRoles.size()];
      request.seed = i;
      auto s = family::suggest(data, rules, request, 0);
      if (s && !s->names.empty()) request.members.push_back({request.role, std::nullopt, s->names.front()});
    }
    members += static_cast<std::int64_t>(request.members.size());
    benchmark::DoNotOptimize(request);
  }
  state.SetItemsProcessed(members);
}
BENCHMARK(BM_DrawFamilyOf30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
