#pragma once
// Family suggestions: names for one relative of a person that follow the
// family-naming rules of the person's culture. The request is checked and
// turned into a plan (where each part comes from), then names are drawn
// from the plan with the seeded generator of the name generator.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "core/family/family_records.hpp"
#include "core/family/family_rules.hpp"
#include "core/names/generate.hpp"

namespace zazuv::family {

inline constexpr std::uint32_t kMaxSuggestions = 20;

struct FamilyPlanEntry {
  enum class Source : std::uint8_t { keep, fixed, generate };
  Source source = Source::generate;
  NamePart part;  // keep and fixed
};

struct PatronymPlan {
  std::string text;
  std::optional<std::string> native;
  std::string culture;
  std::optional<std::pair<std::string, std::string>> particles;  // male, female
};

struct GivenPlan {
  FamilyPlanEntry::Source source = FamilyPlanEntry::Source::generate;
  NamePart part;          // keep and fixed
  names::NamePool pool;   // generate
  NamePartKind kind = NamePartKind::given;
};

struct SuggestPlan {
  std::string rules_culture;
  std::string name_culture;
  std::vector<FamilyPlanEntry> family;
  std::vector<std::string> avoid;
  std::optional<PatronymPlan> patronym;
  GivenPlan given;
  names::NamePool family_pool;
  std::vector<FamilyNote> notes;
};

// The checks and the plan; the refusals are the request's only failures.
Result<SuggestPlan> plan_suggestion(const NamesData& names, const RulesData& rules, const FamilyRequest& request);
// Up to `count` names drawn from the plan.
FamilySuggestion draw_suggestions(const NamesData& names, const FamilyRequest& request, const SuggestPlan& plan,
                                  std::uint64_t now_nanos);
Result<FamilySuggestion> suggest(const NamesData& names, const RulesData& rules, const FamilyRequest& request,
                                 std::uint64_t now_nanos);

// Helpers on names, shared with family creation.
std::optional<NamePart> first_given_part(const GeneratedName& name);
std::vector<NamePart> family_parts(const GeneratedName& name);
std::string family_culture(const GeneratedName& name);
std::optional<std::string> native_of(const NamesData& names, const NamePart& part);
// The first two kana units of a reading, a small kana joined to the one
// before it; none for fewer than two units.
std::optional<std::string> reading_prefix(std::string_view reading);

}  // namespace zazuv::family
