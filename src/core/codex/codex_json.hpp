/*
 * Binds the codex types to JSON keys and words at compile time. Each json_record or json_enum
 * overload takes a std::type_identity of its type, so argument-dependent lookup finds it in that
 * type's own namespace and it has to stay there. A pair of floats has no such namespace and gets a
 * Codec specialization instead. The structs defined here exist to cross the JSON border: a patch
 * comes in, while replies, patterns and the event payload go out.
 */
#pragma once
// The JSON forms of the codex records: entries with their aliases, names
// and family links, the patch of `codex_set`, the reply of the creating
// commands, name patterns, mentions and the mentions-updated event.

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/generic_codec.hpp"
#include "base/json/record.hpp"
#include "core/codex/mention_index.hpp"
#include "core/project/records/codex_entry.hpp"
#include "core/project/records/codex_kind_move.hpp"
#include "core/project/records/project_defs_json.hpp"

namespace zazuv::json {

// A focus point: two 32-bit floats, each in its shortest form that reads
// back to the same float.
template <>
struct Codec<std::array<float, 2>> {
  static void write(Writer& w, const std::array<float, 2>& p) {
    w.begin_array();
    for (float f : p) {
      char buf[32];
      // The float overload keeps the text short: 0.1f is written as 0.1, where widening to double
      // first would give 0.10000000149011612. The 32 bytes hold any float in this form.
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
      if (ec == std::errc()) {
        w.raw(std::string_view(buf, static_cast<std::size_t>(end - buf)));
      } else {
        w.null();
      }
    }
    w.end_array();
  }
  static ReadStatus read(const Value& v, std::array<float, 2>& out) {
    // The shape is checked in full before `out` is touched, so a failed read leaves it as it was.
    // A list of three numbers is refused, as is one with a string in it.
    if (!v.is_array() || v.as_array().size() != 2 || !v.as_array()[0].is_number() || !v.as_array()[1].is_number())
      return read_fail(msg::invalid_type(msg::unexpected(v), "a list of two numbers"), v.pos);
    for (std::size_t i = 0; i < 2; ++i) out[i] = static_cast<float>(v.as_array()[i].as_number().as_double());
    return {};
  }
};

}  // namespace zazuv::json

namespace zazuv {

constexpr auto json_enum(std::type_identity<AliasCase>) {
  // The words are matched to enumerators by position, as none is named here; a new enumerator
  // needs its word at the same place.
  return json::enumeration<AliasCase>("AliasCase", "auto", "sensitive", "insensitive");
}

constexpr auto json_enum(std::type_identity<FamilyRelation>) {
  // Matched by position again, so the words must stay in the enum's order.
  return json::enumeration<FamilyRelation>("FamilyRelation", "father", "mother", "parent", "child", "sibling",
                                           "spouse", "grandparent", "grandchild", "cousin", "aunt", "uncle",
                                           "nibling");
}

constexpr auto json_record(std::type_identity<Alias>) {
  // `case` is a C++ keyword, hence the underscore in the member; the JSON key goes without it.
  return json::record<Alias>("Alias", json::field("text", &Alias::text), json::field("case", &Alias::case_),
                             json::field("disabled", &Alias::disabled));
}

constexpr auto json_record(std::type_identity<FamilyLink>) {
  return json::record<FamilyLink>("FamilyLink", json::field("relation", &FamilyLink::relation),
                                  json::field("of", &FamilyLink::of));
}

constexpr auto json_record(std::type_identity<EntryName>) {
  return json::record<EntryName>("EntryName", json::field("culture", &EntryName::culture),
                                 json::field("given", &EntryName::given), json::field("family", &EntryName::family),
                                 json::field("single", &EntryName::single),
                                 json::field("patronym", &EntryName::patronym),
                                 json::field("native", &EntryName::native));
}

constexpr auto json_record(std::type_identity<CodexEntry>) {
  using E = CodexEntry;
  // The fields with omit_absent drop out of the JSON when unset, so a reader has to take a missing
  // key as no value.
  return json::record<E>("CodexEntry", json::field("id", &E::id), json::field("kind", &E::kind),
                         json::field("custom_kind", &E::custom_kind).omit_absent(), json::field("title", &E::title),
                         json::field("aliases", &E::aliases), json::field("summary", &E::summary),
                         json::field("tint", &E::tint), json::field("portrait", &E::portrait).omit_absent(),
                         json::field("portrait_focus", &E::portrait_focus).omit_absent(),
                         json::field("meta", &E::meta), json::field("path", &E::path), json::field("link", &E::link),
                         json::field("family", &E::family), json::field("name", &E::name));
}

// The `patch` argument of `codex_set`. For summary, tint, portrait and
// portrait_focus a null clears the value; elsewhere null is as absent.
struct CodexPatch {
  // The optional members know two states, set or left alone, so a patch can't clear them.
  std::optional<CodexKind> kind;
  std::optional<std::string> custom_kind;
  std::optional<std::vector<Alias>> aliases;
  // Three states are needed here: a missing key keeps the summary, null clears it and a string
  // replaces it. A plain optional would merge the first two.
  json::Tristate<std::string> summary;
  json::Tristate<Ink> tint;
  json::Tristate<std::string> portrait;
  json::Tristate<std::array<float, 2>> portrait_focus;
  std::optional<bool> link;
  bool operator==(const CodexPatch&) const = default;
};

constexpr auto json_record(std::type_identity<CodexPatch>) {
  using P = CodexPatch;
  // defaulted() lets the optional keys be missing, so {"link": false} is a whole patch that
  // changes nothing else.
  return json::record<P>("CodexPatch", json::field("kind", &P::kind).defaulted(),
                         json::field("custom_kind", &P::custom_kind).defaulted(),
                         json::field("aliases", &P::aliases).defaulted(), json::field("summary", &P::summary),
                         json::field("tint", &P::tint), json::field("portrait", &P::portrait),
                         json::field("portrait_focus", &P::portrait_focus), json::field("link", &P::link).defaulted());
}

// The reply of `codex_create` and `codex_from_name`.
struct CodexCreated {
  std::string id;
  // The list collected after the creation, not just the new entry.
  std::vector<CodexEntry> entries;
  bool operator==(const CodexCreated&) const = default;
};

constexpr auto json_record(std::type_identity<CodexCreated>) {
  return json::record<CodexCreated>("CodexCreated", json::field("id", &CodexCreated::id),
                                    json::field("entries", &CodexCreated::entries));
}

// One name the mentions are searched for, as `codex_patterns` lists it.
struct CodexPattern {
  std::string entry_id;
  std::string text;
  // Starts as auto_; list_patterns copies the matcher's own setting over it.
  AliasCase case_ = AliasCase::auto_;
  bool operator==(const CodexPattern&) const = default;
};

constexpr auto json_record(std::type_identity<CodexPattern>) {
  return json::record<CodexPattern>("CodexPattern", json::field("entry_id", &CodexPattern::entry_id),
                                    json::field("text", &CodexPattern::text),
                                    json::field("case", &CodexPattern::case_));
}

constexpr auto json_record(std::type_identity<Mention>) {
  return json::record<Mention>("Mention", json::field("doc", &Mention::doc), json::field("title", &Mention::title),
                               json::field("path", &Mention::path), json::field("count", &Mention::count),
                               json::field("first_start", &Mention::first_start),
                               json::field("first_end", &Mention::first_end));
}

// The payload of `zazuv://mentions-updated`: entry ids, ascending, once each.
struct MentionsUpdated {
  // A plain vector: neither the type nor its JSON form sorts or removes repeats, so whoever fills
  // it must.
  std::vector<std::string> entries;
  bool operator==(const MentionsUpdated&) const = default;
};

constexpr auto json_record(std::type_identity<MentionsUpdated>) {
  return json::record<MentionsUpdated>("MentionsUpdated", json::field("entries", &MentionsUpdated::entries));
}

}  // namespace zazuv
