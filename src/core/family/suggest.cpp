/*
 * Suggests names for a new relative that fit the names the family already has. The work has two
 * stages: plan_suggestion checks the request and settles, without chance, which parts are kept,
 * fixed or drawn and from which pools; draw_suggestions then draws from that plan until enough
 * distinct names are found or the attempts run out. Two cultures steer it: rules_culture says how
 * names pass between relatives and in which order they stand, and name_culture supplies the lists
 * to draw from. Wishes that cannot be met become notes instead of errors.
 */
#include "core/family/suggest.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/names/names_data.hpp"

namespace zazuv::family {

using Source = FamilyPlanEntry::Source;

// A name of a single part counts as a given name, so mononyms work wherever relatives are
// compared.
std::optional<NamePart> first_given_part(const GeneratedName& name) {
  for (const NamePart& p : name.parts)
    if (p.kind == NamePartKind::given || p.kind == NamePartKind::single) return p;
  return std::nullopt;
}

std::vector<NamePart> family_parts(const GeneratedName& name) {
  std::vector<NamePart> out;
  for (const NamePart& p : name.parts)
    if (p.kind == NamePartKind::family) out.push_back(p);
  return out;
}

std::string family_culture(const GeneratedName& name) {
  // The parts are asked before the name, because a mixed name carries a joined culture such as
  // "a+b", which is no single code to look up.
  for (const NamePart& p : name.parts)
    if (p.kind == NamePartKind::family) return p.culture;
  if (auto g = first_given_part(name)) return g->culture;
  return name.culture;
}

std::optional<std::string> native_of(const NamesData& names, const NamePart& part) {
  if (part.native) return part.native;
  const Culture* c = names::find_culture(names, part.culture);
  if (!c) return std::nullopt;
  // A part without its own native form gets that of the first entry with the same text and kind in
  // its culture's list.
  for (const Name& n : names::list_of_kind(*c, part.kind))
    if (n.t == part.text) return n.n;
  return std::nullopt;
}

// The first two sound units of a kana reading, where a small kana belongs to the unit before it:
// しょうた splits into しょ, う, た and gives しょう, while ひろし gives ひろ. A reading with fewer than two units
// gives none.
std::optional<std::string> reading_prefix(std::string_view reading) {
  static const std::u32string kSmall = U"ゃゅょぁぃぅぇぉ";
  std::vector<std::u32string> units;
  for (char32_t c : unicode::to_utf32(reading)) {
    if (!units.empty() && kSmall.find(c) != std::u32string::npos) {
      units.back() += c;
    } else {
      units.push_back(std::u32string(1, c));
    }
  }
  if (units.size() < 2) return std::nullopt;
  return unicode::to_utf8(units[0] + units[1]);
}

namespace {

std::optional<GeneratedName> member_with_role(const FamilyRequest& r, FamilyRole role) {
  for (const FamilyMember& m : r.members)
    if (m.role == role) return m.name;
  return std::nullopt;
}

std::vector<GeneratedName> members_with_role(const FamilyRequest& r, FamilyRole role) {
  std::vector<GeneratedName> out;
  for (const FamilyMember& m : r.members)
    if (m.role == role) out.push_back(m.name);
  return out;
}

CoreError unknown_culture(std::string_view code) { return CoreError::Invalid(fmt::format("unknown culture {}", code)); }

// Appends to the plan it refers to. The order of the calls is the order of the family parts in the
// finished name.
struct PlanBuilder {
  SuggestPlan& plan;
  void note(FamilyNote n) { plan.notes.push_back(n); }
  void keep(const NamePart& p) { plan.family.push_back({Source::keep, p}); }
  void generate() { plan.family.push_back({Source::generate, {}}); }
  void keep_family_parts(const std::vector<NamePart>& parts) {
    if (parts.empty()) {
      note(FamilyNote::no_family_name);
      generate();
      return;
    }
    for (const NamePart& p : parts) keep(p);
  }
  // A missing part is replaced by a drawn one without a note.
  void family_part_at(const std::vector<NamePart>& parts, std::size_t i) {
    if (i < parts.size()) {
      keep(parts[i]);
    } else {
      generate();
    }
  }
  // The note is for a missing relative only; a relative who has no family part just leads to a
  // drawn one.
  void first_family_part_of(const std::optional<GeneratedName>& relative, FamilyNote absent) {
    if (!relative) {
      note(absent);
      generate();
      return;
    }
    family_part_at(family_parts(*relative), 0);
  }
};

// The personal-name pool narrowed by a filter, unless that leaves nothing.
bool narrow(std::vector<const Name*>& pool, const std::function<bool(const Name&)>& keep) {
  std::vector<const Name*> kept;
  for (const Name* n : pool)
    if (keep(*n)) kept.push_back(n);
  // The caller can note a failed wish and carry on, as the pool then keeps what the earlier
  // filters left.
  if (kept.empty()) return false;
  pool = std::move(kept);
  return true;
}

}  // namespace

// The pools point at entries inside names, so names must outlive the plan. The result depends on
// the arguments alone.
Result<SuggestPlan> plan_suggestion(const NamesData& names, const RulesData& rules, const FamilyRequest& request) {
  if (request.count < 1 || request.count > kMaxSuggestions)
    return fail(CoreError::Invalid(fmt::format("count {} is not 1\u201320", request.count)));
  auto known = [&](std::string_view code) { return names::find_culture(names, code) != nullptr; };
  if (!request.culture.empty() && !known(request.culture)) return fail(unknown_culture(request.culture));
  if (request.rules.child_culture && !known(*request.rules.child_culture))
    return fail(unknown_culture(*request.rules.child_culture));
  // Any relative's part may decide the rules culture or be looked up later, so their cultures are
  // checked up front.
  for (const NamePart& p : request.person.parts)
    if (!known(p.culture)) return fail(unknown_culture(p.culture));
  for (const FamilyMember& m : request.members)
    for (const NamePart& p : m.name.parts)
      if (!known(p.culture)) return fail(unknown_culture(p.culture));
  const GeneratedName& person = request.person;
  const std::vector<NamePart> P = family_parts(person);
  if (!first_given_part(person) && P.empty()) return fail(CoreError::Invalid("the person has no name parts"));
  if (request.role == FamilyRole::grandparent && !request.side)
    return fail(CoreError::Invalid("a grandparent needs a side"));
  if (request.role != FamilyRole::grandparent && request.side)
    return fail(CoreError::Invalid("only a grandparent has a side"));

  const auto father = member_with_role(request, FamilyRole::father);
  const auto mother = member_with_role(request, FamilyRole::mother);
  const auto spouse = member_with_role(request, FamilyRole::spouse);
  const bool person_female = person.gender == NameGender::f;
  // Only a female person takes the wife's place; a person of male or unknown gender is the
  // husband. A female person without a spouse in the request leaves husband empty.
  const std::optional<GeneratedName> husband = person_female ? spouse : std::optional(person);
  const std::optional<GeneratedName> wife = person_female ? std::optional(person) : spouse;

  SuggestPlan plan;
  PlanBuilder b{plan};
  // A child follows the husband's culture unless the request names one; other relatives follow the
  // person's.
  if (request.role == FamilyRole::child) {
    plan.rules_culture = request.rules.child_culture ? *request.rules.child_culture
                         : husband                   ? family_culture(*husband)
                                                     : family_culture(person);
  } else {
    plan.rules_culture = family_culture(person);
  }
  if (!request.culture.empty()) {
    plan.name_culture = request.culture;
  } else if (auto g = first_given_part(person)) {
    plan.name_culture = g->culture;
  } else {
    plan.name_culture = family_culture(person);
  }
  // Still needed after the loops above: a spouse with neither given nor family part yields the
  // culture of the name itself, which they did not look at. The lookup below is dereferenced
  // without a test.
  if (!known(plan.rules_culture)) return fail(unknown_culture(plan.rules_culture));
  if (!known(plan.name_culture)) return fail(unknown_culture(plan.name_culture));
  const CultureRules CR = rules_for(rules, plan.rules_culture);
  const Culture& name_culture = *names::find_culture(names, plan.name_culture);

  const FamilyRules& want = request.rules;
  const GenerationRule generation = CR.generation ? want.generation : GenerationRule::off;
  // Not const, because a birth-order match further down switches it off.
  bool reading = want.reading && CR.reading;
  const bool birth_order = want.birth_order && !CR.birth_order.empty();
  std::optional<std::optional<std::pair<std::string, std::string>>> nasab;  // outer: on; inner: particles
  if (CR.nasab && want.nasab != NasabStyle::off) {
    if (want.nasab == NasabStyle::plain) {
      // Engages the outer optional and leaves the inner one empty: a patronym is wanted, but
      // without a particle.
      nasab.emplace();
    } else {
      const auto& pair = want.nasab == NasabStyle::bin ? CR.nasab->bin : CR.nasab->ibn;
      nasab.emplace(std::pair(pair[0], pair[1]));
    }
  }
  // A line is considered only in a culture without surnames, and only if its block lists that
  // line.
  const bool line_allowed = CR.surname == SurnameRule::none &&
                            std::find(CR.lines.begin(), CR.lines.end(), want.line) != CR.lines.end();
  const LineRule line = line_allowed ? want.line : LineRule::none;
  SurnameRule surname = CR.surname;
  // A clan name passes on like a paternal surname, so it shares that branch.
  if (surname == SurnameRule::none && line == LineRule::clan) surname = SurnameRule::paternal;
  const bool patronym_wanted = line == LineRule::patronym || nasab.has_value();
  const FamilyRole role = request.role;
  const bool paternal_side = request.side == FamilySide::paternal;

  switch (surname) {
    case SurnameRule::shared:
      if (role == FamilyRole::mother || role == FamilyRole::spouse) {
        if (want.keep_surname) {
          b.generate();
        } else {
          b.keep_family_parts(P);
        }
      } else if (role == FamilyRole::grandparent && !paternal_side) {
        // A maternal grandparent can take the mother's family name only if she kept her own;
        // otherwise she carries the shared one, which says nothing about her parents.
        if (want.keep_surname && mother && !family_parts(*mother).empty()) {
          for (const NamePart& p : family_parts(*mother)) b.keep(p);
        } else {
          b.generate();
        }
      } else {
        b.keep_family_parts(P);
      }
      break;
    case SurnameRule::paternal:
      if (role == FamilyRole::father || role == FamilyRole::sibling) {
        b.keep_family_parts(P);
      } else if (role == FamilyRole::child) {
        if (husband) {
          b.keep_family_parts(family_parts(*husband));
        } else {
          b.note(FamilyNote::no_father);
          b.generate();
        }
      } else if (role == FamilyRole::grandparent && request.gender == GenderFilter::m && paternal_side) {
        b.keep_family_parts(P);
      } else if (role == FamilyRole::grandparent && request.gender == GenderFilter::m) {
        if (mother && !family_parts(*mother).empty()) {
          for (const NamePart& p : family_parts(*mother)) b.keep(p);
        } else {
          b.generate();
        }
      } else {
        // The mother, the spouse and grandparents not asked for as male come from another family,
        // so the person's family names are put on the avoid list.
        b.generate();
        for (const NamePart& p : P) plan.avoid.push_back(p.text);
      }
      break;
    case SurnameRule::double_:
      // The first part comes from the father and the second from the mother, each passing on their
      // own first part. For a person "García López", the father is "García" plus a drawn part and
      // the mother "López" plus a drawn part. A child of García López and Ruiz Vega is "García
      // Ruiz".
      if (role == FamilyRole::father) {
        b.family_part_at(P, 0);
        b.generate();
      } else if (role == FamilyRole::mother) {
        b.family_part_at(P, 1);
        b.generate();
      } else if (role == FamilyRole::sibling) {
        b.family_part_at(P, 0);
        b.family_part_at(P, 1);
      } else if (role == FamilyRole::child) {
        b.first_family_part_of(husband, FamilyNote::no_father);
        b.first_family_part_of(wife, FamilyNote::no_mother);
      } else if (role == FamilyRole::grandparent && request.gender == GenderFilter::m) {
        b.family_part_at(P, paternal_side ? 0 : 1);
        b.generate();
      } else if (role == FamilyRole::grandparent && request.gender == GenderFilter::f) {
        // A grandmother passed her first part to her child as the second, so it is read from
        // position 1 of the father or mother.
        const auto& parent = paternal_side ? father : mother;
        if (parent) {
          b.family_part_at(family_parts(*parent), 1);
        } else {
          b.generate();
        }
        b.generate();
      } else {
        b.generate();
        b.generate();
      }
      break;
    case SurnameRule::none: {
      // With a patronym line, siblings and children carry the patronym in place of a family name;
      // the other roles get as many drawn parts as the name culture uses.
      const bool none_at_all =
          (role == FamilyRole::sibling || role == FamilyRole::child) && line == LineRule::patronym;
      if (!none_at_all)
        for (std::uint32_t i = 0; i < name_culture.families; ++i) b.generate();
      break;
    }
  }

  if (request.fixed && request.fixed->family) {
    // The fixed part fills the first place that would be drawn; kept parts are not overridden, and
    // without a drawn place it has no effect.
    for (FamilyPlanEntry& e : plan.family)
      if (e.source == Source::generate) {
        e = {Source::fixed, *request.fixed->family};
        break;
      }
  }
  // A name culture without family names drops the kept and fixed parts as well.
  if (name_culture.family.empty()) plan.family.clear();

  // The patronym base: the person's own patronym without its particle.
  std::optional<NamePart> base;
  for (const NamePart& p : person.parts) {
    if (p.kind != NamePartKind::patronym) continue;
    std::string text = p.text;
    const std::size_t blank = text.find(' ');
    // The first word goes only if it is one of the culture's four particles: with "ibn" among
    // them, "ibn Yusuf" gives "Yusuf", while a two-word name that starts otherwise stays whole.
    if (CR.nasab && blank != std::string::npos) {
      const std::string first = text.substr(0, blank);
      const auto& n = *CR.nasab;
      if (first == n.bin[0] || first == n.bin[1] || first == n.ibn[0] || first == n.ibn[1])
        text = text.substr(blank + 1);
    }
    // Stored as a given name, because it is the father's; native_of can then search the list of
    // given names for it.
    base = NamePart{NamePartKind::given, text, std::nullopt, p.culture};
    break;
  }

  if (patronym_wanted && (role == FamilyRole::sibling || role == FamilyRole::child)) {
    std::optional<NamePart> from;
    // A sibling has the person's father, so the person's own patronym can stand in when he is not
    // in the request. A child's patronym comes from the husband, with no such fallback.
    if (role == FamilyRole::sibling) {
      if (father) from = first_given_part(*father);
      if (!from) from = base;
    } else if (husband) {
      from = first_given_part(*husband);
    }
    if (!from) {
      b.note(FamilyNote::no_father);
    } else {
      plan.patronym = PatronymPlan{from->text, native_of(names, *from), from->culture,
                                   nasab && *nasab ? **nasab : std::optional<std::pair<std::string, std::string>>{}};
    }
  }

  const NamePartKind K = name_culture.order == NameOrder::single ? NamePartKind::single : NamePartKind::given;
  plan.given.kind = K;
  // The father's given name is already known from the person's patronym, so it goes before even a
  // fixed one: a person "ibn Yusuf" has a father Yusuf.
  if (role == FamilyRole::father && patronym_wanted && base) {
    NamePart kept = *base;
    kept.kind = K;
    // Looked up through base, whose kind is still given, and not through kept, whose kind may have
    // become single.
    kept.native = native_of(names, *base);
    plan.given.source = Source::keep;
    plan.given.part = kept;
  } else if (request.fixed && request.fixed->given) {
    plan.given.source = Source::fixed;
    plan.given.part = *request.fixed->given;
  } else {
    // Given names already used in the family are left out of the pool, so that relatives do not
    // share one.
    std::vector<std::string> taken;
    if (auto g = first_given_part(person)) taken.push_back(g->text);
    for (const FamilyMember& m : request.members)
      if (auto g = first_given_part(m.name)) taken.push_back(g->text);
    std::vector<const Name*> pool;
    for (const Name& n : names::list_of_kind(name_culture, K)) {
      if (!names::gender_fits(n.g, request.gender)) continue;
      if (std::find(taken.begin(), taken.end(), n.t) != taken.end()) continue;
      pool.push_back(&n);
    }
    // Up to three filters run in turn, each on what the previous one left: birth order, reading,
    // generation.
    if (role == FamilyRole::sibling || role == FamilyRole::child) {
      const auto siblings = members_with_role(request, FamilyRole::sibling);
      const auto children = members_with_role(request, FamilyRole::child);
      if (birth_order) {
        // Places count from 0 for the first-born. The person takes place 0 among siblings, so the
        // first sibling gets 1 and the next 2, while the first child gets 0.
        const std::size_t place = role == FamilyRole::sibling ? siblings.size() + 1 : children.size();
        bool matched = false;
        // The table is used for male names only; another gender or a place past its end leads to
        // the note.
        if (request.gender == GenderFilter::m && place < CR.birth_order.size()) {
          const auto& readings = CR.birth_order[place];
          matched = narrow(pool, [&](const Name& n) {
            return n.n && std::find(readings.begin(), readings.end(), *n.n) != readings.end();
          });
          // The reading filter tests the same native text, so it would compete with the
          // birth-order name just matched.
          if (matched) reading = false;
        }
        if (!matched) b.note(FamilyNote::no_birth_order_name);
      }
      // A sibling is matched against the person and a further child against the first child
      // listed. A first child has nothing to match, so both filters are skipped without a note.
      bool has_reference = true;
      std::optional<std::string> R;
      if (role == FamilyRole::sibling) {
        if (auto g = first_given_part(person)) R = native_of(names, *g);
      } else if (children.empty()) {
        has_reference = false;
      } else if (auto g = first_given_part(children.front())) {
        R = native_of(names, *g);
      }
      if (has_reference && reading) {
        auto prefix = R ? reading_prefix(*R) : std::nullopt;
        if (!prefix || !narrow(pool, [&](const Name& n) { return n.n && n.n->starts_with(*prefix); }))
          b.note(FamilyNote::no_reading_match);
      }
      if (has_reference && generation != GenerationRule::off) {
        // Works on native forms of exactly two characters and compares one position. With 建国 as
        // the reference, "first" keeps 建华 and "second" keeps 卫国. The size test on r comes first,
        // since r[at] is read inside the filter.
        const std::u32string r = R ? unicode::to_utf32(*R) : std::u32string();
        const std::size_t at = generation == GenerationRule::first ? 0 : 1;
        const bool applied = r.size() == 2 && narrow(pool, [&](const Name& n) {
          if (!n.n) return false;
          const std::u32string c = unicode::to_utf32(*n.n);
          return c.size() == 2 && c[at] == r[at];
        });
        if (!applied) b.note(FamilyNote::no_generation_match);
      }
    }
    plan.given.source = Source::generate;
    plan.given.pool = names::rank_pool(std::move(pool), Commonness::any);
  }

  // One pool serves the drawn family places together, and is built only if there is one.
  const bool any_generate = std::any_of(plan.family.begin(), plan.family.end(),
                                        [](const FamilyPlanEntry& e) { return e.source == Source::generate; });
  if (any_generate) {
    std::vector<const Name*> all;
    for (const Name& n : name_culture.family) all.push_back(&n);
    plan.family_pool = names::rank_pool(std::move(all), Commonness::any);
  }
  return plan;
}

namespace {

// The gender is looked up in the name lists, so kept and fixed names get one too; a text not
// listed, or listed without a gender, counts as unknown.
NameGender gender_in_data(const NamesData& names, const NamePart& part) {
  const Culture* c = names::find_culture(names, part.culture);
  if (!c) return NameGender::u;
  for (const Name& n : names::list_of_kind(*c, part.kind))
    if (n.t == part.text) return n.g.value_or(NameGender::u);
  return NameGender::u;
}

struct DrawnName {
  GeneratedName name;
  std::string personal_text;
};

// One attempt at a whole name; it gives none when a pool has nothing to pick. The personal name is
// drawn before the family parts, and that order decides what a given seed leads to.
std::optional<DrawnName> draw_one(NameRng& rng, const NamesData& names, const SuggestPlan& plan) {
  NamePart personal;
  if (plan.given.source == Source::generate) {
    auto picked = names::weighted_pick(rng, plan.given.pool);
    if (!picked) return std::nullopt;
    personal = {plan.given.kind, picked->name->t, picked->name->n, plan.name_culture};
  } else {
    personal = plan.given.part;
  }

  std::vector<NamePart> families;
  for (const FamilyPlanEntry& e : plan.family) {
    if (e.source != Source::generate) {
      families.push_back(e.part);
      continue;
    }
    // Covers the plan's avoid list, the parts this name already has, and kept or fixed parts that
    // come at a later place, so a double name does not repeat itself.
    auto avoided = [&](const std::string& text) {
      if (std::find(plan.avoid.begin(), plan.avoid.end(), text) != plan.avoid.end()) return true;
      for (const NamePart& p : families)
        if (p.text == text) return true;
      for (const FamilyPlanEntry& o : plan.family)
        if (o.source != Source::generate && o.part.text == text) return true;
      return false;
    };
    auto picked = names::weighted_pick(rng, plan.family_pool);
    if (!picked) return std::nullopt;
    if (avoided(picked->name->t)) {
      // The reduced pool is built only after an unwanted pick. It holds no avoided name, so one
      // more pick is enough.
      names::NamePool rest;
      for (const names::PoolEntry& pe : plan.family_pool)
        if (!avoided(pe.name->t)) rest.push_back(pe);
      picked = names::weighted_pick(rng, rest);
      if (!picked) return std::nullopt;
    }
    families.push_back({NamePartKind::family, picked->name->t, picked->name->n, plan.name_culture});
  }

  const NameGender gender = gender_in_data(names, personal);
  std::optional<NamePart> patronym;
  if (plan.patronym) {
    const PatronymPlan& pp = *plan.patronym;
    if (pp.particles) {
      // The second particle is a daughter's; a name of unknown gender gets the son's.
      const std::string& particle = gender == NameGender::f ? pp.particles->second : pp.particles->first;
      patronym = NamePart{NamePartKind::patronym, particle + " " + pp.text, std::nullopt, pp.culture};
    } else {
      patronym = NamePart{NamePartKind::patronym, pp.text, pp.native, pp.culture};
    }
  }

  GeneratedName out;
  // The order of the parts follows the rules culture, even if the names were drawn from another
  // one.
  const Culture* rules_names = names::find_culture(names, plan.rules_culture);
  if (personal.kind == NamePartKind::single && families.empty() && !patronym) {
    out.order = NameOrder::single;
  } else if (rules_names && rules_names->order == NameOrder::family_given) {
    out.order = NameOrder::family_given;
  } else {
    out.order = NameOrder::given_family;
  }
  // The patronym closes the name when the family stands first; otherwise it stands between the
  // given name and the family parts.
  if (out.order == NameOrder::family_given) {
    out.parts = families;
    out.parts.push_back(personal);
    if (patronym) out.parts.push_back(*patronym);
  } else {
    out.parts.push_back(personal);
    if (patronym) out.parts.push_back(*patronym);
    out.parts.insert(out.parts.end(), families.begin(), families.end());
  }
  // Only the first family part is compared; a difference gives a joined code, personal culture
  // first.
  out.culture = families.empty() || families.front().culture == personal.culture
                    ? personal.culture
                    : fmt::format("{}+{}", personal.culture, families.front().culture);
  for (std::size_t i = 0; i < out.parts.size(); ++i) {
    if (i) out.display += ' ';
    out.display += out.parts[i].text;
  }
  out.gender = gender;
  return DrawnName{std::move(out), personal.text};
}

}  // namespace

FamilySuggestion draw_suggestions(const NamesData& names, const FamilyRequest& request, const SuggestPlan& plan,
                                  std::uint64_t now_nanos) {
  // With a seed, now_nanos has no influence on the result.
  NameRng rng(request.seed ? static_cast<std::uint64_t>(*request.seed) : now_nanos);
  std::vector<std::string> known_displays{request.person.display};
  std::vector<std::string> known_given;
  if (auto g = first_given_part(request.person)) known_given.push_back(g->text);
  for (const FamilyMember& m : request.members) {
    known_displays.push_back(m.name.display);
    if (auto g = first_given_part(m.name)) known_given.push_back(g->text);
  }
  auto contains = [](const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
  };

  FamilySuggestion out;
  // The bound ends the loop when the pools are too small, so fewer names than asked for, or none,
  // can come back. The cast widens the product before it is formed.
  const std::uint64_t attempts = static_cast<std::uint64_t>(request.count) * names::kAttemptsPerName;
  for (std::uint64_t a = 0; a < attempts && out.names.size() < request.count; ++a) {
    auto drawn = draw_one(rng, names, plan);
    if (!drawn) continue;
    const GeneratedName& name = drawn->name;
    // Compares the given name again, which also covers kept and fixed ones that never went through
    // the pool's taken list.
    if (contains(known_displays, name.display) || contains(known_given, drawn->personal_text)) continue;
    // Names are told apart by their display text alone.
    const bool seen = std::any_of(out.names.begin(), out.names.end(),
                                  [&](const GeneratedName& n) { return n.display == name.display; });
    if (!seen) out.names.push_back(std::move(drawn->name));
  }

  // Fixed parts came with the request and are not reported as derived.
  if (plan.given.source == Source::keep) out.derived.push_back(plan.given.kind);
  if (std::any_of(plan.family.begin(), plan.family.end(), [](const FamilyPlanEntry& e) { return e.source == Source::keep; }))
    out.derived.push_back(NamePartKind::family);
  if (plan.patronym) out.derived.push_back(NamePartKind::patronym);
  out.notes = plan.notes;
  // Sorting puts equal notes side by side, as std::unique needs. A child without a known father
  // can be noted twice, once for the surname and once for the patronym.
  std::sort(out.notes.begin(), out.notes.end());
  out.notes.erase(std::unique(out.notes.begin(), out.notes.end()), out.notes.end());
  return out;
}

Result<FamilySuggestion> suggest(const NamesData& names, const RulesData& rules, const FamilyRequest& request,
                                 std::uint64_t now_nanos) {
  // A refused request returns here, before anything is drawn.
  const SuggestPlan plan = TRY(plan_suggestion(names, rules, request));
  return draw_suggestions(names, request, plan, now_nanos);
}

}  // namespace zazuv::family
