/*
 * Plain data passed between the family code and its callers. A FamilyRequest asks for names for
 * one new relative and is answered by a FamilySuggestion, while a FamilyPlan gathers a person and
 * their chosen relatives.
 */
#pragma once
// The records of family suggestions and family plans.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/family/family_rules.hpp"
#include "core/names/name_records.hpp"

namespace zazuv {

enum class FamilyRole : std::uint8_t { father, mother, sibling, spouse, child, grandparent };
enum class FamilySide : std::uint8_t { paternal, maternal };
enum class GenerationRule : std::uint8_t { off, first, second };
enum class NasabStyle : std::uint8_t { off, plain, bin, ibn };
// In the order the reply sorts them.
enum class FamilyNote : std::uint8_t {
  no_generation_match, no_reading_match, no_birth_order_name, no_father, no_mother, no_family_name,
};

// These are wishes: plan_suggestion applies most of them only where the culture's own CultureRules
// allow it.
struct FamilyRules {
  bool keep_surname = false;
  GenerationRule generation = GenerationRule::off;
  bool reading = false;
  bool birth_order = false;
  NasabStyle nasab = NasabStyle::off;
  LineRule line = LineRule::none;
  std::optional<std::string> child_culture;
};

struct FamilyMember {
  FamilyRole role = FamilyRole::sibling;
  std::optional<FamilySide> side;
  GeneratedName name;
};

struct FamilyRequest {
  GeneratedName person;
  std::vector<FamilyMember> members;
  FamilyRole role = FamilyRole::sibling;
  // Required for a grandparent and refused for other roles.
  std::optional<FamilySide> side;
  // Empty means the culture of the person's own name.
  std::string culture;
  GenderFilter gender = GenderFilter::any;
  FamilyRules rules;
  std::uint32_t count = 0;
  // Without a seed the current time starts the draw.
  std::optional<std::uint32_t> seed;
  std::optional<FixedParts> fixed;
};

struct FamilySuggestion {
  std::vector<GeneratedName> names;
  // Kinds of parts taken from relatives, as opposed to drawn or fixed ones.
  std::vector<NamePartKind> derived;
  std::vector<FamilyNote> notes;
};

struct FamilyPerson {
  GeneratedName name;
  std::optional<std::string> entry;
};

struct FamilyPlan {
  FamilyPerson person;
  std::vector<FamilyMember> members;
};

}  // namespace zazuv
