/*
 * Builds a CodexEntry from already parsed front matter, one key at a time, and puts entries in
 * their listing order. Each reader gets a pointer to the raw value or null, and answers a wrong
 * type with an empty result, so one bad key does not affect the others. Some readers add warnings
 * to a list passed down by the caller. Sorting computes one key per entry and lets the key's
 * member order decide.
 */
#include "core/codex/read_entry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/unicode.hpp"
#include "core/assets/image_link.hpp"
#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"

namespace zazuv::codex {
namespace {

// The pointer leads into the map and is good only while the map lives unchanged.
const yaml::Generic* find(const yaml::Generic::Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

std::string compact_json(const yaml::Generic& value) { return json::to_json(value); }

std::optional<AliasCase> parse_case(std::string_view word) {
  if (word == "auto") return AliasCase::auto_;
  if (word == "sensitive") return AliasCase::sensitive;
  if (word == "insensitive") return AliasCase::insensitive;
  return std::nullopt;
}

std::optional<double> number_of(const yaml::Generic& v) {
  if (auto i = v.as_i64()) return static_cast<double>(*i);
  if (auto u = v.as_u64()) return static_cast<double>(*u);
  if (const double* d = v.as_float()) return *d;
  return std::nullopt;
}

// Clamps first, then keeps two decimals: 0.337 becomes 0.34 and 1.7 becomes 1.
float round_coordinate(float c) {
  float clamped = std::clamp(c, 0.0f, 1.0f);
  return std::round(clamped * 100.0f) / 100.0f;
}

}  // namespace

std::optional<std::string> normalise_summary(std::string_view text) {
  std::u32string chars = unicode::to_utf32(text);
  std::u32string out;
  bool pending_blank = false;
  for (char32_t c : chars) {
    if (unicode::is_white_space(c)) {
      // A blank is only noted here and written once another character follows, so leading and
      // trailing white space vanish: "  a \n b " becomes "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += U' ';
    pending_blank = false;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  return unicode::to_utf8(out);
}

std::optional<Ink> read_tint(const yaml::Generic* value) {
  if (!value || !value->as_text()) return std::nullopt;
  return zazuv::parse_ink(unicode::trim_white_space(*value->as_text()));
}

std::vector<Alias> read_aliases(const yaml::Generic* value, Warnings& warnings) {
  std::vector<Alias> out;
  if (!value || value->is_null()) return out;
  std::vector<const yaml::Generic*> items;
  if (const auto* list = value->as_list()) {
    for (const auto& item : *list) items.push_back(&item);
  } else {
    // A single value in place of a list is read as a list of one.
    items.push_back(value);
  }
  for (const yaml::Generic* item : items) {
    Alias alias;
    std::optional<std::string> text;
    if (const auto* map = item->as_map()) {
      if (const auto* t = find(*map, "text")) text = scalar_to_text(*t);
      if (const auto* c = find(*map, "case"); c && c->as_text()) {
        if (auto parsed = parse_case(*c->as_text())) {
          alias.case_ = *parsed;
        } else {
          // The alias is still kept, with the case setting it has by default.
          warnings.push_back(fmt::format("unknown alias case `{}`", *c->as_text()));
        }
      }
      const auto* disabled = find(*map, "disabled");
      // Only a boolean true disables; a value of another type leaves the alias enabled.
      alias.disabled = disabled && disabled->as_bool() && *disabled->as_bool();
    } else {
      text = scalar_to_text(*item);
    }
    // Also reached by a mapping without a `text` key. The whole item goes into the warning, as
    // there may be no text to show.
    if (!text || is_blank(*text)) {
      warnings.push_back(fmt::format("alias skipped: {}", compact_json(*item)));
      continue;
    }
    alias.text = std::move(*text);
    out.push_back(std::move(alias));
  }
  return out;
}

std::vector<FamilyLink> read_family(const yaml::Generic* value, std::string_view path, Warnings& warnings) {
  std::vector<FamilyLink> out;
  if (!value || value->is_null()) return out;
  const auto* list = value->as_list();
  if (!list) {
    warnings.push_back(fmt::format("{}: `family` is not a list, ignored", path));
    return out;
  }
  for (const auto& item : *list) {
    std::optional<FamilyLink> link;
    if (const auto* map = item.as_map()) {
      const auto* relation = find(*map, "relation");
      const auto* of = find(*map, "of");
      if (relation && relation->as_text() && of && of->as_text()) {
        auto r = parse_relation(unicode::trim_white_space(*relation->as_text()));
        std::string target = unicode::trim_white_space(*of->as_text());
        // The target is only checked for being non-empty; whether such an entry exists is not
        // looked at here.
        if (r && !target.empty()) link = FamilyLink{*r, std::move(target)};
      }
    }
    if (!link) {
      warnings.push_back(fmt::format("{}: family item skipped: {}", path, compact_json(item)));
      continue;
    }
    // Same relation and same target make a repeat; the first one stays in its place.
    if (std::find(out.begin(), out.end(), *link) != out.end()) {
      warnings.push_back(fmt::format("{}: a repeated family link skipped", path));
      continue;
    }
    out.push_back(std::move(*link));
  }
  return out;
}

std::optional<std::array<float, 2>> read_portrait_focus(const yaml::Generic* value) {
  // Both coordinates or none: a list of another length, or one bad number, discards the whole
  // point.
  if (!value || !value->as_list() || value->as_list()->size() != 2) return std::nullopt;
  std::array<float, 2> point{};
  for (size_t i = 0; i < 2; ++i) {
    auto n = number_of((*value->as_list())[i]);
    if (!n) return std::nullopt;
    auto f = static_cast<float>(*n);
    // Tested before rounding because the clamp would not catch NaN.
    if (!std::isfinite(f)) return std::nullopt;
    point[i] = round_coordinate(f);
  }
  return point;
}

std::optional<EntryName> read_entry_name(const yaml::Generic* value) {
  if (!value || !value->as_map()) return std::nullopt;
  const auto& map = *value->as_map();
  auto text = [&](std::string_view key) -> std::optional<std::string> {
    const auto* v = find(map, key);
    if (v && v->as_text()) return *v->as_text();
    return std::nullopt;
  };
  EntryName name;
  // Culture alone falls back to an empty string; the other parts stay unset when missing or not
  // text.
  name.culture = text("culture").value_or("");
  name.given = text("given");
  name.family = text("family");
  name.single = text("single");
  name.patronym = text("patronym");
  name.native = text("native");
  return name;
}

CodexEntry read_entry(std::string id, CodexKind kind, std::optional<std::string> custom_kind,
                      std::string title, std::string path, const yaml::Generic::Map& meta,
                      const yaml::Generic::Map& extra, Warnings& warnings) {
  CodexEntry entry;
  // The folder's kind wins over a differing `kind` key, which leads to a warning and nothing else.
  if (const auto* k = find(extra, "kind"); k && k->as_text() && *k->as_text() != kind_word(kind)) {
    warnings.push_back(fmt::format("{}: `kind: {}` ignored, the folder says {}", path, *k->as_text(),
                                   kind_word(kind)));
  }
  const auto* tint = find(extra, "tint");
  entry.tint = read_tint(tint);
  // An absent or null tint is silent; only a value that was given and not understood is reported.
  if (!entry.tint && tint && !tint->is_null()) warnings.push_back(fmt::format("{}: unknown tint ignored", path));

  // read_aliases does not know the path, so its warnings are gathered apart and prefixed here.
  Warnings alias_warnings;
  entry.aliases = read_aliases(find(extra, "aliases"), alias_warnings);
  for (const auto& w : alias_warnings) warnings.push_back(fmt::format("{}: {}", path, w));
  entry.family = read_family(find(extra, "family"), path, warnings);

  entry.portrait = assets::parse_portrait(find(extra, "portrait"));
  // A focus point is read only along with a usable portrait; otherwise the key is passed over
  // without a warning.
  if (entry.portrait) entry.portrait_focus = read_portrait_focus(find(extra, "portrait_focus"));

  if (const auto* s = find(extra, "summary")) {
    if (auto text = scalar_to_text(*s)) entry.summary = normalise_summary(*text);
  }
  const auto* link = find(extra, "link");
  // Links stay on unless the key is a boolean false, so a missing key or a text value means true.
  entry.link = !(link && link->as_bool() && !*link->as_bool());
  entry.name = read_entry_name(find(extra, "name"));
  entry.meta = meta;

  // The strings are moved only now because the warnings above still needed `path`.
  entry.id = std::move(id);
  entry.kind = kind;
  entry.custom_kind = std::move(custom_kind);
  entry.title = std::move(title);
  entry.path = std::move(path);
  return entry;
}

EntryOrderKey order_key(const CodexEntry& e, const std::vector<CodexKindDef>& kinds) {
  // Members compare in turn. "anna" and "Anna" tie on the lower-cased title, then the title as
  // written decides, then the id.
  EntryOrderKey k{static_cast<int>(e.kind), 0, {}, unicode::to_lower(e.title), e.title, e.id};
  if (e.kind == CodexKind::custom) {
    const std::string slug = e.custom_kind.value_or("");
    auto it = std::find_if(kinds.begin(), kinds.end(), [&](const CodexKindDef& d) { return d.id == slug; });
    if (it != kinds.end()) {
      // With declared kinds [factions, ships], an entry of ships gets group 4, position 1. An
      // undeclared slug gets group 5, where the slug orders the kinds since the position stays 0.
      k.group = 4;
      k.position = static_cast<std::size_t>(it - kinds.begin());
    } else {
      k.group = 5;
      k.slug = slug;
    }
  }
  return k;
}

void sort_entries(std::vector<CodexEntry>& entries, const std::vector<CodexKindDef>& kinds) {
  std::vector<std::pair<EntryOrderKey, CodexEntry>> keyed;
  keyed.reserve(entries.size());
  // The key holds its own copies of the strings, so moving the entry in beside it leaves the key
  // intact.
  for (auto& e : entries) keyed.emplace_back(order_key(e, kinds), std::move(e));
  // Compares keys only, never the entries themselves.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  entries.clear();
  for (auto& [k, e] : keyed) entries.push_back(std::move(e));
}

}  // namespace zazuv::codex
