/*
 * Describes how the name records and their enums appear in JSON, as constexpr tables of spellings
 * and of keys bound to member pointers. The overloads are told apart by an empty
 * std::type_identity argument, so no record has to exist to ask for its table. That argument also
 * lets argument-dependent lookup find them from another namespace, which is why they stand in
 * zazuv beside the records. parse_names_data depends on these tables to read the carried data.
 */
#pragma once
// The JSON forms of the name records. Include only where a record is read
// or written: the field tables are templates.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/names/name_records.hpp"

namespace zazuv {

// The spellings are listed without enumerator values, in the order the enum declares them. Reorder
// or extend the enum and this list together.
constexpr auto json_enum(std::type_identity<NameGender>) {
  return json::enumeration<NameGender>("NameGender", "m", "f", "u");
}
// Here "any" comes first and there is no "u", so the list cannot be shared with NameGender.
constexpr auto json_enum(std::type_identity<GenderFilter>) {
  return json::enumeration<GenderFilter>("GenderFilter", "any", "m", "f");
}
constexpr auto json_enum(std::type_identity<Commonness>) {
  return json::enumeration<Commonness>("Commonness", "common", "any", "rare");
}
// The JSON words have hyphens where the enumerators have underscores.
constexpr auto json_enum(std::type_identity<NameOrder>) {
  return json::enumeration<NameOrder>("NameOrder", "given-family", "family-given", "single");
}
constexpr auto json_enum(std::type_identity<NamePartKind>) {
  return json::enumeration<NamePartKind>("NamePartKind", "given", "family", "single", "patronym");
}

// The two optional members are marked omit_absent and the weight defaulted, its member default
// being 1. Only the text has no mark.
constexpr auto json_record(std::type_identity<Name>) {
  return json::record<Name>("Name", json::field("t", &Name::t), json::field("n", &Name::n).omit_absent(),
                            json::field("g", &Name::g).omit_absent(), json::field("w", &Name::w).defaulted());
}

// The three name lists are marked defaulted, as a culture may have only some of them; the
// generator copes with empty lists. The culture's code is no field here, because it is the key in
// NamesData.
constexpr auto json_record(std::type_identity<Culture>) {
  return json::record<Culture>("Culture", json::field("name", &Culture::name), json::field("order", &Culture::order),
                               json::field("families", &Culture::families),
                               json::field("macrons", &Culture::macrons),
                               json::field("given", &Culture::given).defaulted(),
                               json::field("family", &Culture::family).defaulted(),
                               json::field("single", &Culture::single).defaulted());
}

constexpr auto json_record(std::type_identity<NameSource>) {
  return json::record<NameSource>("NameSource", json::field("id", &NameSource::id),
                                  json::field("title", &NameSource::title), json::field("url", &NameSource::url),
                                  json::field("licence", &NameSource::licence),
                                  json::field("cultures", &NameSource::cultures));
}

// The root of the name data text. `cultures` is a map from code to Culture, unlike the list of the
// same name in NamesInfo.
constexpr auto json_record(std::type_identity<NamesData>) {
  return json::record<NamesData>("NamesData", json::field("v", &NamesData::v),
                                 json::field("sources", &NamesData::sources),
                                 json::field("cultures", &NamesData::cultures));
}

// `native` is optional but, unlike the optional members of Name, has no omit_absent mark.
constexpr auto json_record(std::type_identity<NamePart>) {
  return json::record<NamePart>("NamePart", json::field("kind", &NamePart::kind),
                                json::field("text", &NamePart::text), json::field("native", &NamePart::native),
                                json::field("culture", &NamePart::culture));
}

// `display` repeats the texts of `parts` joined by spaces in their order; a change to one must be
// carried into the other.
constexpr auto json_record(std::type_identity<GeneratedName>) {
  return json::record<GeneratedName>("GeneratedName", json::field("display", &GeneratedName::display),
                                     json::field("culture", &GeneratedName::culture),
                                     json::field("order", &GeneratedName::order),
                                     json::field("gender", &GeneratedName::gender),
                                     json::field("parts", &GeneratedName::parts));
}

// Both parts are optional, so a request may fix either, both or neither.
constexpr auto json_record(std::type_identity<FixedParts>) {
  return json::record<FixedParts>("FixedParts", json::field("given", &FixedParts::given),
                                  json::field("family", &FixedParts::family));
}

// No field is marked defaulted, although most have a default in the struct; the optional ones are
// `seed` and `fixed`.
constexpr auto json_record(std::type_identity<NameFilter>) {
  return json::record<NameFilter>("NameFilter", json::field("cultures", &NameFilter::cultures),
                                  json::field("gender", &NameFilter::gender),
                                  json::field("commonness", &NameFilter::commonness),
                                  json::field("count", &NameFilter::count), json::field("mix", &NameFilter::mix),
                                  json::field("seed", &NameFilter::seed), json::field("fixed", &NameFilter::fixed));
}

// `given`, `family` and `single` are numbers of names here, while the same keys in Culture hold
// the lists themselves.
constexpr auto json_record(std::type_identity<CultureInfo>) {
  return json::record<CultureInfo>("CultureInfo", json::field("code", &CultureInfo::code),
                                   json::field("name", &CultureInfo::name),
                                   json::field("order", &CultureInfo::order),
                                   json::field("families", &CultureInfo::families),
                                   json::field("given", &CultureInfo::given),
                                   json::field("family", &CultureInfo::family),
                                   json::field("single", &CultureInfo::single),
                                   json::field("macrons", &CultureInfo::macrons));
}

// `version` is the value that NamesData keeps under the key "v".
constexpr auto json_record(std::type_identity<NamesInfo>) {
  return json::record<NamesInfo>("NamesInfo", json::field("version", &NamesInfo::version),
                                 json::field("cultures", &NamesInfo::cultures),
                                 json::field("sources", &NamesInfo::sources));
}

}  // namespace zazuv
