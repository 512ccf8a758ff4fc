/*
 * Describes to the JSON layer how the rule enums and structs are spelled in the data. The
 * overloads are told apart by their std::type_identity argument and lie in the namespace of the
 * types they describe, where argument-dependent lookup finds them.
 */
#pragma once
// The JSON forms of the family-naming rules (family.v1.json).

#include <type_traits>

#include "base/json/record.hpp"
#include "core/family/family_rules.hpp"

namespace zazuv {

// The texts follow the order of the enumerators, so the two lists must change together; "double"
// stands for double_, since the bare word is a C++ keyword.
constexpr auto json_enum(std::type_identity<SurnameRule>) {
  return json::enumeration<SurnameRule>("SurnameRule", "shared", "paternal", "double", "none");
}
constexpr auto json_enum(std::type_identity<SpouseRule>) {
  return json::enumeration<SpouseRule>("SpouseRule", "takes", "keeps");
}
constexpr auto json_enum(std::type_identity<LineRule>) {
  return json::enumeration<LineRule>("LineRule", "none", "clan", "patronym");
}
constexpr auto json_record(std::type_identity<Nasab>) {
  return json::record<Nasab>("Nasab", json::field("bin", &Nasab::bin), json::field("ibn", &Nasab::ibn));
}
// Fields marked defaulted() have a default in the struct, so a culture's block need name only what
// differs.
constexpr auto json_record(std::type_identity<CultureRules>) {
  return json::record<CultureRules>(
      "CultureRules", json::field("surname", &CultureRules::surname).defaulted(),
      json::field("spouse", &CultureRules::spouse).defaulted(),
      json::field("reading", &CultureRules::reading).defaulted(),
      json::field("birth_order", &CultureRules::birth_order).defaulted(),
      json::field("generation", &CultureRules::generation).defaulted(),
      json::field("nasab", &CultureRules::nasab), json::field("lines", &CultureRules::lines).defaulted());
}
constexpr auto json_record(std::type_identity<RulesData>) {
  return json::record<RulesData>("RulesData", json::field("v", &RulesData::v),
                                 json::field("cultures", &RulesData::cultures));
}

}  // namespace zazuv
