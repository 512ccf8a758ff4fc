/*
 * Turns a thesaurus pack into memory and answers words from it. load takes the JSON text out of
 * the archive, and build reads it into raw records, checks them and makes the synsets and the word
 * index. The look-up is one template that runs over the loaded form through a small adapter, or
 * over an IndexedThesaurus directly, so both follow the same rules. Index keys and looked-up words
 * go through the same lower-casing, and a match depends on that. A look-up changes nothing in the
 * thesaurus; its result holds its own copies of the texts.
 */
#include "core/thesaurus/thesaurus.hpp"
#include "core/thesaurus/thesaurus_index.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "base/json/parse.hpp"
#include "base/unicode.hpp"
#include "core/pack_zip/pack_zip.hpp"

namespace zazuv::thesaurus {
namespace {

constexpr std::string_view kMember = "thesaurus.json";

CoreError invalid(std::string_view text) { return CoreError::Invalid(std::string(text)); }
const CoreError kUnparsed = CoreError::Invalid("thesaurus pack JSON could not be parsed");

// Lower-casing is on every word of every lookup: plain ASCII skips ICU.
std::string lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) {
    // In UTF-8 a byte from 0x80 up belongs to a multi-byte character, so one is enough to send the
    // whole string to the Unicode path.
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (!ascii) return unicode::to_lower(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool read_u32(const json::Value& v, std::uint32_t& out) {
  if (!v.is_number() || v.as_number().kind() != json::Number::Kind::UInt) return false;
  const auto n = v.as_number().as_uint();
  // A number too large for 32 bits is refused rather than cut down, since a wrapped index would
  // point at another synset.
  if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

// On false, `out` may already hold the elements before the bad one; read_pack then fails and build
// drops everything read.
bool read_texts(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    if (!e.is_string()) return false;
    out.push_back(e.as_string());
  }
  return true;
}

bool read_indices(const json::Value& v, std::vector<std::uint32_t>& out) {
  if (!v.is_array()) return false;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    std::uint32_t n = 0;
    if (!read_u32(e, n)) return false;
    out.push_back(n);
  }
  return true;
}

bool read_optional_text(const json::Value& v, std::optional<std::string>& out) {
  // Null counts as "not given" and leaves `out` unset. It holds the place in a positional record,
  // so a nuance can follow a register that is absent.
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.as_string();
  return true;
}

// One synset as the file gives it: the part of speech and register are still text, and the related
// indices are unchecked until build knows the synset count.
struct RawSynset {
  std::string pos;
  std::vector<std::string> words;
  std::string gloss;
  std::vector<std::string> antonyms;
  std::vector<std::uint32_t> related;
  std::optional<std::string> register_text;
  std::optional<std::string> nuance;
};

// A synset is a positional record: three required elements, four more that
// may be left off at the end.
bool read_synset(const json::Value& v, RawSynset& out) {
  if (!v.is_array()) return false;
  const auto& a = v.as_array();
  // The order is pos, words, gloss, antonyms, related, register, nuance. ["n", ["home"], "a place
  // to live"] is complete with three elements; an eighth element refuses the pack.
  if (a.size() < 3 || a.size() > 7) return false;
  if (!a[0].is_string() || !a[2].is_string()) return false;
  out.pos = a[0].as_string();
  if (!read_texts(a[1], out.words)) return false;
  out.gloss = a[2].as_string();
  if (a.size() > 3 && !read_texts(a[3], out.antonyms)) return false;
  if (a.size() > 4 && !read_indices(a[4], out.related)) return false;
  if (a.size() > 5 && !read_optional_text(a[5], out.register_text)) return false;
  if (a.size() > 6 && !read_optional_text(a[6], out.nuance)) return false;
  return true;
}

struct RawPack {
  std::uint32_t v = 0;
  std::vector<RawSynset> s;
  // The index in file order; keys may repeat or fold together.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> i;
};

// Accepts the pack as an object with the keys "v", "s" and "i", or as an array of exactly three
// values in that order. Other keys of an object are ignored.
bool read_pack(const json::Value& root, RawPack& out) {
  const json::Value* v = nullptr;
  const json::Value* s = nullptr;
  const json::Value* i = nullptr;
  if (root.is_object()) {
    for (const auto& m : root.as_object()) {
      const json::Value** slot = m.key == "v" ? &v : m.key == "s" ? &s : m.key == "i" ? &i : nullptr;
      if (slot == nullptr) continue;
      if (*slot != nullptr) return false;  // a key given twice
      *slot = &m.value;
    }
  } else if (root.is_array()) {
    const auto& a = root.as_array();
    if (a.size() != 3) return false;
    v = &a[0], s = &a[1], i = &a[2];
  } else {
    return false;
  }
  if (v == nullptr || s == nullptr || i == nullptr) return false;
  if (!read_u32(*v, out.v)) return false;
  if (!s->is_array()) return false;
  out.s.resize(s->as_array().size());
  for (std::size_t k = 0; k < out.s.size(); ++k)
    if (!read_synset(s->as_array()[k], out.s[k])) return false;
  if (!i->is_object()) return false;
  out.i.reserve(i->as_object().size());
  for (const auto& m : i->as_object()) {
    std::vector<std::uint32_t> list;
    if (!read_indices(m.value, list)) return false;
    out.i.emplace_back(m.key, std::move(list));
  }
  return true;
}

// "a" and "s" both become adjective, so pos_letter gives "a" for either. An unknown letter does
// not fail the pack: it becomes `other`, which is shown as "x".
Pos pos_code(std::string_view p) {
  if (p == "n") return Pos::noun;
  if (p == "v") return Pos::verb;
  if (p == "a" || p == "s") return Pos::adjective;
  if (p == "r") return Pos::adverb;
  return Pos::other;
}

std::string_view pos_letter(Pos p) {
  switch (p) {
    case Pos::noun: return "n";
    case Pos::verb: return "v";
    case Pos::adjective: return "a";
    case Pos::adverb: return "r";
    case Pos::other: break;
  }
  return "x";
}

std::string_view register_name(Register r) {
  switch (r) {
    case Register::baku: return "baku";
    case Register::sastra: return "sastra";
    case Register::percakapan: break;
  }
  return "percakapan";
}

// Cuts by code points, not bytes, so a multi-byte character is not split.
std::string first_chars(std::string_view s, std::size_t n) {
  auto u = unicode::to_utf32(s);
  if (u.size() > n) u.resize(n);
  return unicode::to_utf8(u);
}

}  // namespace

Result<std::string> read_archive(std::string_view archive) {
  auto member = pack_zip::read_member(archive, kMember, kMaxThesaurusBytes);
  if (!member) {
    switch (member.error()) {
      case pack_zip::MemberError::open: return fail(invalid("invalid thesaurus pack archive"));
      case pack_zip::MemberError::missing: return fail(invalid("thesaurus pack is missing thesaurus.json"));
      case pack_zip::MemberError::too_large: return fail(invalid("thesaurus pack exceeds size limit"));
      case pack_zip::MemberError::read: return fail(invalid("could not read thesaurus data"));
    }
  }
  if (member->size() > kMaxThesaurusBytes) return fail(invalid("thesaurus pack exceeds size limit"));
  return std::move(*member);
}

Result<Thesaurus> build(std::string_view json_text) {
  RawPack raw;
  {
    // The block frees the parsed JSON tree before the thesaurus is built; `raw` holds its own
    // copies of the texts.
    auto root = json::parse(json_text);
    if (!root || !read_pack(*root, raw)) return fail(kUnparsed);
  }
  if ((raw.v != 1 && raw.v != 2) || raw.s.empty() || raw.i.empty())
    return fail(invalid("unsupported or empty thesaurus pack format"));

  Thesaurus t;
  // Taken from the raw list because a synset may relate to one further down, which has not been
  // converted yet.
  const auto n = static_cast<std::uint32_t>(raw.s.size());
  t.synsets.reserve(n);
  for (auto& r : raw.s) {
    Synset s;
    s.pos = pos_code(r.pos);
    s.words = std::move(r.words);
    s.gloss = std::move(r.gloss);
    s.antonyms = std::move(r.antonyms);
    // Indices past the end are dropped, not refused: with 3 synsets, 2 stays and 3 goes. lookup_in
    // relies on this, as it fetches related synsets without a check of its own.
    for (auto idx : r.related)
      if (idx < n) s.related.push_back(idx);
    if (r.register_text) {
      // A blank register counts as none, but an unknown one fails the whole pack.
      auto reg = unicode::trim_white_space(*r.register_text);
      if (reg == "baku") s.register_ = Register::baku;
      else if (reg == "sastra") s.register_ = Register::sastra;
      else if (reg == "percakapan") s.register_ = Register::percakapan;
      else if (!reg.empty()) return fail(invalid("unknown thesaurus register"));
    }
    if (r.nuance) {
      auto nu = unicode::trim_white_space(*r.nuance);
      if (!nu.empty()) s.nuance = std::move(nu);
    }
    t.synsets.push_back(std::move(s));
  }

  // Words that lower-case alike share one entry: their senses are merged in
  // file order, each index once, so neither word's senses are lost.
  t.index.reserve(raw.i.size());
  // For example "Bank" with [0, 2] and "bank" with [2, 5] become one entry "bank" with [0, 2, 5].
  for (auto& [word, list] : raw.i) {
    auto& entry = t.index[lower(word)];
    for (auto idx : list) {
      if (idx >= n) continue;
      if (std::find(entry.begin(), entry.end(), idx) == entry.end()) entry.push_back(idx);
    }
  }
  // A word left without senses must go, or the look-up would take it as known and never try its
  // base forms.
  std::erase_if(t.index, [](const auto& e) { return e.second.empty(); });
  if (t.index.empty()) return fail(invalid("thesaurus pack has no indexed words"));
  return t;
}

Result<ThesaurusPtr> load(std::string_view archive) {
  auto text = TRY(read_archive(archive));
  auto t = TRY(build(text));
  return std::make_shared<const Thesaurus>(std::move(t));
}

namespace {

// The look-up over either form of a thesaurus: `Source` gives a lemma's
// senses, the synset count and each synset's view.
template <typename Source>
ThesaurusResult lookup_in(const Source& t, std::string_view word_in, std::string_view lang) {
  ThesaurusResult r;
  // Set for every look-up made here, even one that finds nothing, so an unknown word can be told
  // from a missing thesaurus.
  r.installed = true;
  r.lang = std::string(lang);
  const std::string word = unicode::trim_white_space(word_in);
  // An empty or overlong word gets no lemma and no senses; the echoed query is cut to the limit.
  if (word.empty() || unicode::code_point_count(word) > kMaxWordChars) {
    r.query = first_chars(word, kMaxWordChars);
    return r;
  }
  r.query = word;
  // The first form the source knows becomes the lemma, in lower case, while the query keeps the
  // case as typed.
  auto found = first_known(lower(word), lang, [&](const std::string& w) { return t.senses_of(w).has_value(); });
  if (!found) return r;
  const std::string& lemma = *found;
  r.lemma = lemma;

  struct Ranked {
    int rank;
    std::size_t number;
    ThesaurusSense sense;
  };
  std::vector<Ranked> ranked;
  // Repeated senses are found in two ways: with a gloss, by part of speech, register and gloss;
  // without one, by part of speech and the set of synonyms.
  std::set<std::tuple<Pos, std::optional<Register>, std::string>> glossed_taken;
  std::set<std::pair<Pos, std::vector<std::string>>> glossless_taken;
  const auto n = t.synset_count();
  std::size_t number = 0;
  // first_known accepted this lemma, so the optional holds a value. It is a temporary, but the
  // span copied out of it points into the storage of `t`.
  const std::span<const std::uint32_t> senses = *t.senses_of(lemma);
  for (auto idx : senses) {
    // Counted before the skips, so the number stays the sense's position in the word's list.
    const std::size_t this_number = number++;
    if (idx >= n) continue;
    // LoadedSource returns a reference here and IndexedThesaurus a value; binding to a const
    // reference keeps either one valid for the whole pass.
    const auto& s = t.synset(idx);
    if (!s.gloss.empty() && glossed_taken.contains({s.pos, s.register_, std::string(s.gloss)})) continue;

    // Starting with the lemma keeps the word out of its own synonyms: for "house", the words
    // House, home, Home give just "home". The related words below share the set, so they do not
    // repeat a synonym.
    std::unordered_set<std::string> seen{lemma};
    std::vector<std::string> synonyms;
    for (const auto& w : s.words)
      if (seen.insert(lower(w)).second) synonyms.emplace_back(w);

    std::vector<std::string> sorted_synonyms;
    if (s.gloss.empty()) {
      if (synonyms.empty() && s.antonyms.empty() && s.related.empty()) continue;
      // A sorted copy lets two synsets with the same words in another order match, while the
      // synonyms shown keep the pack's order.
      sorted_synonyms = synonyms;
      std::sort(sorted_synonyms.begin(), sorted_synonyms.end());
      if (glossless_taken.contains({s.pos, sorted_synonyms})) continue;
    }

    std::vector<std::string> antonyms;
    // Antonyms have a set of their own, so a word listed as a synonym is not dropped from them.
    std::unordered_set<std::string> antonyms_seen;
    for (const auto& a : s.antonyms) {
      auto la = lower(a);
      if (la != lemma && antonyms_seen.insert(la).second) antonyms.emplace_back(a);
    }

    std::vector<std::string> related;
    for (auto ri : s.related) {
      // The limit of 16 covers all related synsets together, not each one.
      if (related.size() >= 16) break;
      for (const auto& w : t.synset(ri).words) {
        if (related.size() >= 16) break;
        if (seen.insert(lower(w)).second) related.emplace_back(w);
      }
    }

    const bool marked = s.register_.has_value() || s.nuance.has_value();
    int rank;
    // Synonyms with a register or nuance rank 0 and plain synonyms 1; a sense with only related
    // words or antonyms ranks 2, and one with none of the three ranks 3.
    if (!synonyms.empty()) rank = marked ? 0 : 1;
    else if (!related.empty() || !antonyms.empty()) rank = 2;
    else rank = 3;

    // Recorded only once the sense is kept, so a skipped synset does not block a later one.
    if (s.gloss.empty()) glossless_taken.insert({s.pos, std::move(sorted_synonyms)});
    else glossed_taken.insert({s.pos, s.register_, std::string(s.gloss)});

    ThesaurusSense sense;
    sense.pos = std::string(pos_letter(s.pos));
    sense.gloss = std::string(s.gloss);
    sense.synonyms = std::move(synonyms);
    sense.antonyms = std::move(antonyms);
    sense.related = std::move(related);
    if (s.register_) sense.register_ = std::string(register_name(*s.register_));
    if (s.nuance) sense.nuance = std::string(*s.nuance);
    ranked.push_back({rank, this_number, std::move(sense)});
  }
  // Rank comes first, then list position: senses 0, 1, 2 with ranks 1, 0, 1 come out as 1, 0, 2.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.number < b.number;
  });
  // Cut after the sort, so the senses dropped are the lowest ranked, not simply the last in the
  // pack.
  if (ranked.size() > 24) ranked.resize(24);
  for (auto& x : ranked) r.senses.push_back(std::move(x.sense));
  return r;
}

// The loaded form seen as the look-up reads it.
struct LoadedSource {
  // Held by reference: the adapter lives only for the one look-up call that creates it.
  const Thesaurus& t;
  std::optional<std::span<const std::uint32_t>> senses_of(const std::string& w) const {
    auto it = t.index.find(w);
    if (it == t.index.end()) return std::nullopt;
    return std::span<const std::uint32_t>(it->second);
  }
  std::size_t synset_count() const { return t.synsets.size(); }
  const Synset& synset(std::uint32_t i) const { return t.synsets[i]; }
};

}  // namespace

ThesaurusResult lookup(const Thesaurus& t, std::string_view word, std::string_view lang) {
  return lookup_in(LoadedSource{t}, word, lang);
}

// IndexedThesaurus offers the functions the template calls, so it needs no adapter.
ThesaurusResult lookup(const IndexedThesaurus& t, std::string_view word, std::string_view lang) {
  return lookup_in(t, word, lang);
}

}  // namespace zazuv::thesaurus
