/*
 * Takes grammar data out of a pack archive and refuses whatever fails its checks. Both loaders
 * read one fixed member through pack_zip and turn its errors into messages for their own pack. The
 * module is checked by size and header alone, while the rule data is parsed, searched for repeated
 * keys, read into a record, bounded and written out again. Those steps depend on their order,
 * since each relies on the shape proved by the one before.
 */
#include "core/packs/grammar.hpp"

#include <map>
#include <vector>

#include "base/json/parse.hpp"
#include "base/json/record.hpp"
#include "base/unicode.hpp"
#include "core/pack_zip/pack_zip.hpp"

namespace zazuv::grammar {

// The rule data as read from JSON and before its bounds are checked. The inner lists of pleonasms
// may have any length at this point, and v starts at 0, a value bounds_ok refuses.
struct RawIdGrammar {
  std::uint32_t v = 0;
  std::map<std::string, std::string> kata_baku;
  std::map<std::string, std::string> kata_baku_phrases;
  std::vector<std::string> di_locations;
  std::vector<std::string> di_valid_words;
  std::vector<std::string> di_verbs;
  std::vector<std::vector<std::string>> pleonasms;
  std::vector<std::string> plural_quantifiers;
  std::vector<std::string> lexical_reduplications;
  std::vector<std::string> dialogue_tags;
  std::vector<std::string> crutch_words;
  std::vector<std::string> stopwords;
};

constexpr auto json_record(std::type_identity<RawIdGrammar>) {
  using T = RawIdGrammar;
  // The order of the fields carries meaning: maps_without_repeats also handles a record given as
  // an array, and looks for the two maps at positions 1 and 2, where they stand here.
  return json::record<T>(
      "RawIdGrammar", json::field("v", &T::v), json::field("kata_baku", &T::kata_baku),
      json::field("kata_baku_phrases", &T::kata_baku_phrases), json::field("di_locations", &T::di_locations),
      json::field("di_valid_words", &T::di_valid_words), json::field("di_verbs", &T::di_verbs),
      json::field("pleonasms", &T::pleonasms), json::field("plural_quantifiers", &T::plural_quantifiers),
      json::field("lexical_reduplications", &T::lexical_reduplications),
      json::field("dialogue_tags", &T::dialogue_tags), json::field("crutch_words", &T::crutch_words),
      json::field("stopwords", &T::stopwords));
}

namespace {

CoreError invalid(std::string_view text) { return CoreError::Invalid(std::string(text)); }

// The two word maps must not repeat a key: a map would silently keep one.
bool maps_without_repeats(const json::Value& root) {
  auto check = [](const json::Value* v) {
    if (v == nullptr || !v->is_object()) return true;  // the record reader judges the shape
    // Sorting brings equal keys next to each other, so one pass over neighbours finds a repeat.
    // The views point into the parsed tree, which outlives the check.
    std::vector<std::string_view> keys;
    for (const auto& m : v->as_object()) keys.push_back(m.key);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  };
  if (root.is_object()) return check(root.find("kata_baku")) && check(root.find("kata_baku_phrases"));
  // An array too short to hold both maps passes here and is left to the record reader.
  if (root.is_array() && root.as_array().size() >= 3)
    return check(&root.as_array()[1]) && check(&root.as_array()[2]);
  return true;
}

// Bounds the count before looking at the words, so an oversized list is refused without a scan.
bool list_ok(const std::vector<std::string>& list, std::size_t min) {
  if (list.size() < min || list.size() > kMaxGrammarEntries) return false;
  for (const auto& w : list)
    if (!valid_word(w)) return false;
  return true;
}

bool map_ok(const std::map<std::string, std::string>& map, std::size_t min) {
  if (map.size() < min || map.size() > kMaxGrammarEntries) return false;
  for (const auto& [k, v] : map)
    if (!valid_word(k) || !valid_word(v)) return false;
  return true;
}

// Needs each pleonasm to hold exactly two words, which normalise_id_grammar checks first; the
// indexing below would otherwise read past a shorter one. Only the phrase map may be empty: the
// other map and each list need at least one entry.
bool bounds_ok(const RawIdGrammar& g) {
  if (g.v != 1) return false;
  if (!map_ok(g.kata_baku, 1) || !map_ok(g.kata_baku_phrases, 0)) return false;
  if (g.pleonasms.empty() || g.pleonasms.size() > kMaxGrammarEntries) return false;
  for (const auto& pair : g.pleonasms)
    if (!valid_word(pair[0]) || !valid_word(pair[1])) return false;
  for (const auto* list : {&g.di_locations, &g.di_valid_words, &g.di_verbs, &g.plural_quantifiers,
                           &g.lexical_reduplications, &g.dialogue_tags, &g.crutch_words, &g.stopwords})
    if (!list_ok(*list, 1)) return false;
  return true;
}

}  // namespace

// Accepts a non-empty word or phrase with no blanks at its ends, at most 128 code points and no
// control characters. Inner spaces pass, so "di mana" is valid, while a tab inside it is not.
bool valid_word(std::string_view text) {
  if (text.empty()) return false;
  if (unicode::trim_white_space(text) != text) return false;
  const auto u = unicode::to_utf32(text);
  // Counts code points, not bytes: 128 letters of two bytes each make 256 bytes and still pass.
  if (u.size() > kMaxGrammarWordChars) return false;
  for (char32_t c : u)
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

Result<std::string> extract_wasm(std::string_view archive) {
  auto member = pack_zip::read_member(archive, "radav_idorov.wasm", kMaxWasmBytes);
  if (!member) {
    switch (member.error()) {
      case pack_zip::MemberError::open: return fail(invalid("invalid grammar pack archive"));
      case pack_zip::MemberError::missing: return fail(invalid("grammar pack is missing radav_idorov.wasm"));
      case pack_zip::MemberError::too_large: return fail(invalid("grammar pack wasm exceeds size limit"));
      case pack_zip::MemberError::read: return fail(invalid("could not read grammar wasm"));
    }
  }
  // The length is given because the text begins with a zero byte. Without it the view would be
  // empty, and starts_with would accept any content.
  static constexpr std::string_view kHeader("\0asm\x01\0\0\0", 8);
  // read_member can return one byte more than the cap when the declared size is false, so the size
  // is checked again.
  if (member->size() < 8 || member->size() > kMaxWasmBytes || !member->starts_with(kHeader))
    return fail(invalid("invalid wasm binary in grammar pack"));
  return std::move(*member);
}

// UTF-8 is proved before parsing, and repeated keys are sought in the tree because the record's
// maps would already have merged them.
Result<std::string> normalise_id_grammar(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return fail(invalid("Indonesian grammar pack is not valid UTF-8"));
  auto root = json::parse(text);
  if (!root || !maps_without_repeats(*root)) return fail(invalid("Indonesian grammar pack JSON is invalid"));
  auto g = json::read<RawIdGrammar>(*root);
  if (!g) return fail(invalid("Indonesian grammar pack JSON is invalid"));
  for (const auto& pair : g->pleonasms)
    if (pair.size() != 2) return fail(invalid("Indonesian grammar pack JSON is invalid"));
  if (!bounds_ok(*g)) return fail(invalid("Indonesian grammar pack schema or bounds check failed"));
  // Written from the record and not from the input, so the result holds only the record's fields,
  // whatever spacing the text had.
  return json::to_json(*g);
}

Result<std::string> load_id_grammar(std::string_view archive) {
  auto member = pack_zip::read_member(archive, "id_grammar.json", kMaxIdGrammarBytes);
  if (!member) {
    switch (member.error()) {
      case pack_zip::MemberError::open: return fail(invalid("invalid Indonesian grammar pack archive"));
      case pack_zip::MemberError::missing:
        return fail(invalid("Indonesian grammar pack is missing id_grammar.json"));
      case pack_zip::MemberError::too_large: return fail(invalid("Indonesian grammar pack exceeds size limit"));
      case pack_zip::MemberError::read: return fail(invalid("could not read Indonesian grammar data"));
    }
  }
  // Catches the extra byte that read_member returns for a member longer than it declared.
  if (member->size() > kMaxIdGrammarBytes) return fail(invalid("Indonesian grammar pack exceeds size limit"));
  return normalise_id_grammar(*member);
}

}  // namespace zazuv::grammar
