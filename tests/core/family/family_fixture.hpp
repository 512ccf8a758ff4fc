/*
 * Gives the family tests a fixed set of cultures and short ways to write names, persons and
 * requests. The cultures differ in name order, in the number of family names and in whether names
 * have a native spelling, so a test picks the one that shows its rule. Persons are put together
 * from parts, and a request wraps a person with a role, a count and a fixed seed.
 */
#pragma once
// A small name data set whose names show each family rule, and builders of
// names and requests.

#include <optional>
#include <string>
#include <vector>

#include "core/family/family_records.hpp"
#include "core/names/name_records.hpp"

namespace zazuv::testing {

inline Name nm(std::string t, std::optional<std::string> n = std::nullopt, std::optional<NameGender> g = std::nullopt,
               std::uint32_t w = 1) {
  return Name{std::move(t), std::move(n), g, w};
}

inline NamesData family_names() {
  using G = NameGender;
  NamesData d;
  d.v = 1;
  // Stores one culture under its code, which also serves as its name.
  auto culture = [&](std::string code, NameOrder order, std::uint32_t families, std::vector<Name> given,
                     std::vector<Name> family, std::vector<Name> single = {}) {
    Culture c;
    c.name = code;
    c.order = order;
    c.families = families;
    c.given = std::move(given);
    c.family = std::move(family);
    c.single = std::move(single);
    d.cultures[code] = std::move(c);
  };
  // The weights differ among the given names here; names without one count as 1.
  culture("en", NameOrder::given_family, 1,
          {nm("John", {}, G::m, 10), nm("Mary", {}, G::f, 10), nm("Alex", {}, G::u, 5), nm("Ann", {}, G::f),
           nm("Tom", {}, G::m)},
          {nm("Smith"), nm("Jones"), nm("Brown"), nm("Lee")});
  culture("es", NameOrder::given_family, 2, {nm("Juan", {}, G::m), nm("Pablo", {}, G::m), nm("Ana", {}, G::f)},
          {nm("García"), nm("López"), nm("Pérez"), nm("Sánchez")});
  culture("ja", NameOrder::family_given, 1,
          {nm("Ichirō", "いちろう", G::m), nm("Gorō", "ごろう", G::m), nm("Kyōko", "きょうこ", G::f),
           nm("Kyōhei", "きょうへい", G::m), nm("Ken", "けん", G::m), nm("Hiroshi", "ひろし", G::m)},
          {nm("Tanaka", "田中"), nm("Satō", "佐藤")});
  culture("ko", NameOrder::family_given, 1,
          {nm("Jiwon", "지원", G::u), nm("Jihun", "지훈", G::m), nm("Minho", "민호", G::m), nm("Seowon", "서원", G::f)},
          {nm("Kim", "김"), nm("Lee", "이"), nm("Park", "박")});
  culture("ar", NameOrder::given_family, 1,
          {nm("Ahmad", "أحمد", G::m), nm("Fatima", "فاطمة", G::f), nm("Yusuf", "يوسف", G::m), nm("Omar", {}, G::m)},
          {nm("Haddad"), nm("Nasser")});
  culture("id", NameOrder::given_family, 1, {nm("Budi", {}, G::m), nm("Sari", {}, G::f), nm("Eko", {}, G::m)},
          {nm("Wijaya"), nm("Santoso")});
  // A culture without family names: families is 0 and the names are all in the single list.
  culture("jv", NameOrder::single, 0, {}, {}, {nm("Sukarno", {}, G::m), nm("Sri", {}, G::f), nm("Joko", {}, G::m)});
  return d;
}

// The native spelling comes last here so that it can be left out, whereas NamePart has it before
// the culture.
inline NamePart part(NamePartKind kind, std::string text, std::string culture,
                     std::optional<std::string> native = std::nullopt) {
  return NamePart{kind, std::move(text), std::move(native), std::move(culture)};
}

// A name of the parts in the order given.
inline GeneratedName person_of(NameGender gender, std::vector<NamePart> parts, NameOrder order = NameOrder::given_family) {
  GeneratedName n;
  // The display joins the parts with spaces in the order given; the order argument is recorded but
  // does not rearrange them. This has to happen before parts is moved from below.
  for (std::size_t i = 0; i < parts.size(); ++i) n.display += (i ? " " : "") + parts[i].text;
  n.culture = parts.empty() ? "en" : parts[0].culture;
  n.order = order;
  n.gender = gender;
  n.parts = std::move(parts);
  return n;
}

inline GeneratedName en_name(NameGender g, std::string given, std::string family) {
  return person_of(g, {part(NamePartKind::given, std::move(given), "en"), part(NamePartKind::family, std::move(family), "en")});
}

inline FamilyRequest request_for(GeneratedName person, FamilyRole role, std::uint32_t count = 5) {
  FamilyRequest r;
  r.person = std::move(person);
  r.role = role;
  r.count = count;
  // A constant seed makes equal requests equal in every field.
  r.seed = 7;
  return r;
}

}  // namespace zazuv::testing
