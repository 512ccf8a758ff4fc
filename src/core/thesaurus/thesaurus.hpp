#pragma once
// The thesaurus of a thesaurus pack: its synsets and word index, loaded from
// the pack's thesaurus.json, and the lookup that answers a word with its
// senses, through the word's base forms when it is inflected.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"

namespace zazuv {

struct ThesaurusSense {
  std::string pos;
  std::string gloss;
  std::vector<std::string> synonyms;
  std::vector<std::string> antonyms;
  std::vector<std::string> related;
  std::optional<std::string> register_;
  std::optional<std::string> nuance;
  bool operator==(const ThesaurusSense&) const = default;
};

struct ThesaurusResult {
  std::string query;
  std::optional<std::string> lemma;
  bool installed = false;
  std::optional<std::string> lang;
  std::vector<ThesaurusSense> senses;
  bool operator==(const ThesaurusResult&) const = default;
};

constexpr auto json_record(std::type_identity<ThesaurusSense>) {
  using T = ThesaurusSense;
  return json::record<T>("ThesaurusSense", json::field("pos", &T::pos), json::field("gloss", &T::gloss),
                         json::field("synonyms", &T::synonyms), json::field("antonyms", &T::antonyms),
                         json::field("related", &T::related), json::field("register", &T::register_),
                         json::field("nuance", &T::nuance));
}

constexpr auto json_record(std::type_identity<ThesaurusResult>) {
  using T = ThesaurusResult;
  return json::record<T>("ThesaurusResult", json::field("query", &T::query), json::field("lemma", &T::lemma),
                         json::field("installed", &T::installed), json::field("lang", &T::lang),
                         json::field("senses", &T::senses));
}

}  // namespace zazuv

namespace zazuv::thesaurus {

enum class Pos : std::uint8_t { noun = 0, verb = 1, adjective = 2, adverb = 3, other = 4 };
enum class Register : std::uint8_t { baku = 1, sastra = 2, percakapan = 3 };

struct Synset {
  Pos pos = Pos::other;
  std::vector<std::string> words;
  std::string gloss;
  std::vector<std::string> antonyms;
  std::vector<std::uint32_t> related;  // only indices below the synset count
  std::optional<Register> register_;
  std::optional<std::string> nuance;
};

// Lower-cased word to its synset indices.
using WordIndex = std::unordered_map<std::string, std::vector<std::uint32_t>>;

struct Thesaurus {
  std::vector<Synset> synsets;
  WordIndex index;
};
using ThesaurusPtr = std::shared_ptr<const Thesaurus>;

inline constexpr std::uint64_t kMaxThesaurusBytes = 33'554'432;
inline constexpr std::size_t kMaxWordChars = 128;

// thesaurus.json of the archive; refusals CoreError::Invalid.
Result<std::string> read_archive(std::string_view archive);
// The loaded form of thesaurus.json's text; refusals CoreError::Invalid.
Result<Thesaurus> build(std::string_view json_text);
// read_archive then build.
Result<ThesaurusPtr> load(std::string_view archive);

ThesaurusResult lookup(const Thesaurus& t, std::string_view word, std::string_view lang);

struct Found {
  std::string lemma;
  const std::vector<std::uint32_t>* indices = nullptr;
};
// The word itself when `known`, else the first of its candidate base forms
// that is.
std::optional<std::string> first_known(std::string_view lower_word, std::string_view lang,
                                       const std::function<bool(const std::string&)>& known);
// The word itself when indexed, else the first of its candidate base forms
// the index knows (`lang` "id": Indonesian rules, else English).
std::optional<Found> candidates(const WordIndex& index, std::string_view lower_word, std::string_view lang);
// The candidate base forms of a word, in the order they are tried.
std::vector<std::string> english_candidates(std::string_view word);
std::vector<std::string> indonesian_candidates(std::string_view word);

}  // namespace zazuv::thesaurus
