/*
 * Describes the family enums and records to the JSON layer as constexpr tables. Each overload
 * takes an empty std::type_identity tag, so the type alone selects the table and no value is
 * needed. The functions sit in zazuv, the namespace of the types they describe, so
 * argument-dependent lookup finds them through the tag's template argument.
 */
#pragma once
// The JSON forms of the family records. Include only where a record is
// read or written: the field tables are templates.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/codex/codex_json.hpp"
#include "core/family/family_create.hpp"
#include "core/family/family_records.hpp"
#include "core/family/family_rules_json.hpp"
#include "core/names/name_json.hpp"

namespace zazuv {

// The words are given without their enumerators, so position alone ties them together: the list
// has to keep the order in which FamilyRole declares its values.
constexpr auto json_enum(std::type_identity<FamilyRole>) {
  return json::enumeration<FamilyRole>("FamilyRole", "father", "mother", "sibling", "spouse", "child",
                                       "grandparent");
}
constexpr auto json_enum(std::type_identity<FamilySide>) {
  return json::enumeration<FamilySide>("FamilySide", "paternal", "maternal");
}
// "off" is also a word of NasabStyle below; the two cannot clash, because each enum has its own
// table.
constexpr auto json_enum(std::type_identity<GenerationRule>) {
  return json::enumeration<GenerationRule>("GenerationRule", "off", "first", "second");
}
constexpr auto json_enum(std::type_identity<NasabStyle>) {
  return json::enumeration<NasabStyle>("NasabStyle", "off", "plain", "bin", "ibn");
}
constexpr auto json_enum(std::type_identity<FamilyNote>) {
  return json::enumeration<FamilyNote>("FamilyNote", "no_generation_match", "no_reading_match",
                                       "no_birth_order_name", "no_father", "no_mother", "no_family_name");
}
// Each field pairs a key with a pointer to member. The key is a separate string, so renaming a
// member in C++ leaves the JSON as it is, while changing the key changes the format.
constexpr auto json_record(std::type_identity<FamilyRules>) {
  return json::record<FamilyRules>("FamilyRules", json::field("keep_surname", &FamilyRules::keep_surname),
                                   json::field("generation", &FamilyRules::generation),
                                   json::field("reading", &FamilyRules::reading),
                                   json::field("birth_order", &FamilyRules::birth_order),
                                   json::field("nasab", &FamilyRules::nasab), json::field("line", &FamilyRules::line),
                                   json::field("child_culture", &FamilyRules::child_culture));
}

constexpr auto json_record(std::type_identity<FamilyMember>) {
  return json::record<FamilyMember>("FamilyMember", json::field("role", &FamilyMember::role),
                                    json::field("side", &FamilyMember::side),
                                    json::field("name", &FamilyMember::name));
}

constexpr auto json_record(std::type_identity<FamilyRequest>) {
  return json::record<FamilyRequest>(
      "FamilyRequest", json::field("person", &FamilyRequest::person), json::field("members", &FamilyRequest::members),
      json::field("role", &FamilyRequest::role), json::field("side", &FamilyRequest::side),
      json::field("culture", &FamilyRequest::culture), json::field("gender", &FamilyRequest::gender),
      json::field("rules", &FamilyRequest::rules), json::field("count", &FamilyRequest::count),
      json::field("seed", &FamilyRequest::seed), json::field("fixed", &FamilyRequest::fixed));
}

constexpr auto json_record(std::type_identity<FamilySuggestion>) {
  return json::record<FamilySuggestion>("FamilySuggestion", json::field("names", &FamilySuggestion::names),
                                        json::field("derived", &FamilySuggestion::derived),
                                        json::field("notes", &FamilySuggestion::notes));
}

// create_family looks at `entry` first: when it is set, that entry is extended and `name` gives no
// new one.
constexpr auto json_record(std::type_identity<FamilyPerson>) {
  return json::record<FamilyPerson>("FamilyPerson", json::field("name", &FamilyPerson::name),
                                    json::field("entry", &FamilyPerson::entry));
}

// The order of `members` matters, as create_family assigns ids by position, after the person's.
constexpr auto json_record(std::type_identity<FamilyPlan>) {
  return json::record<FamilyPlan>("FamilyPlan", json::field("person", &FamilyPlan::person),
                                  json::field("members", &FamilyPlan::members));
}

// `ids` is in plan order and `entries` in the order of the codex list, so match them by id, not by
// position.
constexpr auto json_record(std::type_identity<FamilyCreated>) {
  return json::record<FamilyCreated>("FamilyCreated", json::field("ids", &FamilyCreated::ids),
                                     json::field("entries", &FamilyCreated::entries));
}

}  // namespace zazuv
