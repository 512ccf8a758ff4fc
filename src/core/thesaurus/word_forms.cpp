// Base-form candidates of inflected words, by fixed stripping rules: the
// thesaurus index holds base forms, writers select inflected ones.
#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.hpp"
#include "core/thesaurus/thesaurus.hpp"

namespace zazuv::thesaurus {
namespace {

using namespace std::string_view_literals;

// Irregular English forms and their base forms.
constexpr std::array<std::pair<std::string_view, std::string_view>, 167> kIrregular = {{
    {"ate", "eat"}, {"eaten", "eat"}, {"became", "become"}, {"began", "begin"}, {"begun", "begin"},
    {"bent", "bend"}, {"best", "good"}, {"better", "good"}, {"bit", "bite"}, {"bitten", "bite"},
    {"bled", "bleed"}, {"blew", "blow"}, {"blown", "blow"}, {"bound", "bind"}, {"bought", "buy"},
    {"bred", "breed"}, {"broke", "break"}, {"broken", "break"}, {"brought", "bring"}, {"built", "build"},
    {"came", "come"}, {"caught", "catch"}, {"children", "child"}, {"chose", "choose"}, {"chosen", "choose"},
    {"clung", "cling"}, {"crept", "creep"}, {"dealt", "deal"}, {"did", "do"}, {"done", "do"},
    {"drank", "drink"}, {"drunk", "drink"}, {"drew", "draw"}, {"drawn", "draw"}, {"drove", "drive"},
    {"driven", "drive"}, {"dug", "dig"}, {"elder", "old"}, {"eldest", "old"}, {"farther", "far"},
    {"further", "far"}, {"fed", "feed"}, {"feet", "foot"}, {"fell", "fall"}, {"fallen", "fall"},
    {"felt", "feel"}, {"fled", "flee"}, {"flew", "fly"}, {"flown", "fly"}, {"flung", "fling"},
    {"forgave", "forgive"}, {"forgiven", "forgive"}, {"forgot", "forget"}, {"forgotten", "forget"},
    {"fought", "fight"}, {"found", "find"}, {"froze", "freeze"}, {"frozen", "freeze"}, {"gave", "give"},
    {"given", "give"}, {"geese", "goose"}, {"got", "get"}, {"gotten", "get"}, {"grew", "grow"},
    {"grown", "grow"}, {"ground", "grind"}, {"had", "have"}, {"heard", "hear"}, {"held", "hold"},
    {"hid", "hide"}, {"hidden", "hide"}, {"hung", "hang"}, {"kept", "keep"}, {"knew", "know"},
    {"known", "know"}, {"laid", "lay"}, {"lain", "lie"}, {"leapt", "leap"}, {"led", "lead"},
    {"least", "little"}, {"less", "little"}, {"left", "leave"}, {"lent", "lend"}, {"lit", "light"},
    {"lost", "lose"}, {"made", "make"}, {"meant", "mean"}, {"men", "man"}, {"met", "meet"},
    {"mice", "mouse"}, {"more", "much"}, {"most", "much"}, {"paid", "pay"}, {"people", "person"},
    {"ran", "run"}, {"rang", "ring"}, {"rung", "ring"}, {"rode", "ride"}, {"ridden", "ride"},
    {"rose", "rise"}, {"risen", "rise"}, {"said", "say"}, {"sang", "sing"}, {"sung", "sing"},
    {"sank", "sink"}, {"sunk", "sink"}, {"sat", "sit"}, {"saw", "see"}, {"seen", "see"},
    {"sent", "send"}, {"shook", "shake"}, {"shaken", "shake"}, {"shone", "shine"}, {"shot", "shoot"},
    {"shrank", "shrink"}, {"shrunk", "shrink"}, {"slept", "sleep"}, {"slid", "slide"}, {"sold", "sell"},
    {"sought", "seek"}, {"spent", "spend"}, {"spoke", "speak"}, {"spoken", "speak"}, {"sprang", "spring"},
    {"sprung", "spring"}, {"spun", "spin"}, {"stank", "stink"}, {"stunk", "stink"}, {"stole", "steal"},
    {"stolen", "steal"}, {"stood", "stand"}, {"strode", "stride"}, {"struck", "strike"}, {"stuck", "stick"},
    {"stung", "sting"}, {"swam", "swim"}, {"swum", "swim"}, {"swept", "sweep"}, {"swung", "swing"},
    {"taught", "teach"}, {"teeth", "tooth"}, {"thought", "think"}, {"threw", "throw"}, {"thrown", "throw"},
    {"told", "tell"}, {"took", "take"}, {"taken", "take"}, {"tore", "tear"}, {"torn", "tear"},
    {"understood", "understand"}, {"went", "go"}, {"gone", "go"}, {"wept", "weep"}, {"woke", "wake"}, {"woken", "wake"},
    {"women", "woman"}, {"won", "win"}, {"wore", "wear"}, {"worn", "wear"}, {"worse", "bad"},
    {"worst", "bad"}, {"wound", "wind"}, {"wove", "weave"}, {"woven", "weave"}, {"wrote", "write"},
    {"written", "write"}, {"wrung", "wring"},
}};

// Candidates are kept in the order they are pushed, and first_known takes the first one it knows,
// so the order of the rules below is an order of preference. `word` is a view: the text behind it
// must outlive the list.
struct List {
  std::string_view word;
  std::vector<std::string> items;
  bool has(std::string_view c) const { return std::find(items.begin(), items.end(), c) != items.end(); }
  // The word itself is refused because first_known has already tried it, and a form reached by two
  // rules keeps its earlier place.
  void push_candidate(std::string c) {
    if (!c.empty() && c != word && !has(c)) items.push_back(std::move(c));
  }
  // Used for the Indonesian rules, whose short affixes would otherwise leave scraps of one or two
  // letters. Length is counted in code points, so an accented letter counts once.
  void push_stem(std::string c) {
    if (unicode::code_point_count(c) >= 3 && c != word && !has(c)) items.push_back(std::move(c));
  }
};

// ASCII only, so the bytes of a multi-byte UTF-8 character are never letters and undouble cannot
// cut such a character in half.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops one of two equal final consonants: "runn" from "running" gives "run". A doubled vowel
// stays, so "agree" from "agreeing" is not cut to "agre". The vowel test knows lower case only,
// which suits the lower-cased words passed in.
std::optional<std::string> undouble(std::string_view stem) {
  if (stem.size() < 3) return std::nullopt;
  const char a = stem[stem.size() - 2], b = stem.back();
  if (a != b || !is_letter(b)) return std::nullopt;
  if (b == 'a' || b == 'e' || b == 'i' || b == 'o' || b == 'u') return std::nullopt;
  return std::string(stem.substr(0, stem.size() - 1));
}

// The stem before `ending` when the word ends with it and the stem has at
// least `min` bytes.
std::optional<std::string> stem_of(std::string_view w, std::string_view ending, std::size_t min = 2) {
  // The ending is tested first: with a word shorter than the ending, the unsigned subtraction
  // would wrap to a huge size and pass the minimum.
  if (!w.ends_with(ending) || w.size() - ending.size() < min) return std::nullopt;
  return std::string(w.substr(0, w.size() - ending.size()));
}

// As stem_of, counting the stem in characters.
std::optional<std::string> rest_of(std::string_view w, std::string_view ending, std::size_t min) {
  if (!w.ends_with(ending)) return std::nullopt;
  auto rest = w.substr(0, w.size() - ending.size());
  if (unicode::code_point_count(rest) < min) return std::nullopt;
  return std::string(rest);
}

}  // namespace

// The rules are tried independently and none ends the search, so a word may gather several
// guesses, many of them no real words. That does no harm as long as the caller checks each against
// an index, as first_known does.
std::vector<std::string> english_candidates(std::string_view w) {
  List l{w, {}};
  // Irregular forms go first so that they win over the stripping rules: "better" offers "good"
  // before the "er" rule adds "bett", "bette" and "bet".
  for (const auto& [form, base] : kIrregular)
    if (form == w) l.push_candidate(std::string(base));
  if (auto s = stem_of(w, "ies")) l.push_candidate(*s + "y");
  // Both spellings are offered as the plural does not tell them apart: "wolves" needs "wolf",
  // "knives" needs "knife".
  if (auto s = stem_of(w, "ves")) {
    l.push_candidate(*s + "f");
    l.push_candidate(*s + "fe");
  }
  if (auto s = stem_of(w, "es")) l.push_candidate(*s);
  // A final "ss" is part of the base form, so "glass" does not become "glas".
  if (!w.ends_with("ss"))
    if (auto s = stem_of(w, "s")) l.push_candidate(*s);
  // An ending may have been added plainly, replaced a final "e" or doubled a consonant. "making"
  // gives "mak", then "make"; "stopped" gives "stopp", "stoppe", then "stop".
  auto three_ways = [&](std::string_view ending) {
    if (auto s = stem_of(w, ending)) {
      l.push_candidate(*s);
      l.push_candidate(*s + "e");
      if (auto u = undouble(*s)) l.push_candidate(*u);
    }
  };
  three_ways("ing");
  // The endings with "i" come before the shorter ones they contain, so "carried" offers "carry"
  // ahead of "carri" and "carrie".
  if (auto s = stem_of(w, "ied")) l.push_candidate(*s + "y");
  three_ways("ed");
  if (auto s = stem_of(w, "iest")) l.push_candidate(*s + "y");
  three_ways("est");
  if (auto s = stem_of(w, "ier")) l.push_candidate(*s + "y");
  three_ways("er");
  if (auto s = stem_of(w, "ily")) l.push_candidate(*s + "y");
  // Three bytes must remain here, which keeps "only" from becoming "on".
  if (auto s = stem_of(w, "ly", 3)) {
    l.push_candidate(*s);
    l.push_candidate(*s + "e");
  }
  if (auto s = stem_of(w, "n't")) l.push_candidate(*s);
  // The typographic apostrophe is a separate ending since it takes three bytes in UTF-8; stem_of
  // removes it whole.
  if (auto s = stem_of(w, "'s")) l.push_candidate(*s);
  else if (auto s2 = stem_of(w, "\u2019s")) l.push_candidate(*s2);
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(l.items);
}

// Works from the outside in: particle, possessive, reduplication, suffix, prefix. `forms` gathers
// the intermediate words that later steps start from, while the list gathers what is offered to
// the caller.
std::vector<std::string> indonesian_candidates(std::string_view w) {
  List l{w, {}};
  std::vector<std::string> forms{std::string(w)};
  std::string current(w);
  // At most one particle is taken off, and `current` carries the result on to the possessives:
  // "bukunyalah" gives "bukunya", then "buku". Three characters must remain, so "nikah" is not cut
  // to "ni".
  for (auto p : {"lah"sv, "kah"sv, "pun"sv, "tah"sv}) {
    if (auto rest = rest_of(w, p, 3)) {
      l.push_stem(*rest);
      forms.push_back(*rest);
      current = *rest;
      break;
    }
  }
  for (auto p : {"nya"sv, "ku"sv, "mu"sv}) {
    if (auto rest = rest_of(current, p, 3)) {
      l.push_stem(*rest);
      forms.push_back(*rest);
      break;
    }
  }
  // The count is fixed beforehand because the loop appends to `forms`; the halves it adds are not
  // split again.
  const std::size_t before_reduplication = forms.size();
  for (std::size_t k = 0; k < before_reduplication; ++k) {
    // This has to be a copy: push_back may reallocate `forms` and leave a reference dangling.
    const std::string form = forms[k];
    auto hyphen = form.find('-');
    if (hyphen == std::string::npos) continue;
    std::string left = form.substr(0, hyphen), right = form.substr(hyphen + 1);
    if (left.empty() || right.empty()) continue;
    if (left == right) {
      l.push_stem(left);
      forms.push_back(left);
    } else if (left.ends_with(right) && unicode::code_point_count(right) >= 3) {
      // A prefix may stand on the first half alone: "berlari-lari" offers "berlari" and "lari".
      // Pairs that match in neither way, such as "sayur-mayur", are not split.
      l.push_stem(left);
      forms.push_back(left);
      l.push_stem(right);
      forms.push_back(right);
    }
  }
  // Suffixes are cut from `forms` but collected in `inputs`, so each form loses one suffix at
  // most, and the vector being walked does not grow. The uncut forms stay in front and are tried
  // first.
  std::vector<std::string> inputs = forms;
  for (const auto& form : forms) {
    for (auto s : {"kan"sv, "an"sv, "i"sv}) {
      if (auto rest = rest_of(form, s, 3)) {
        l.push_stem(*rest);
        inputs.push_back(*rest);
      }
    }
  }
  // A prefix can swallow the first consonant of its stem, which `first` and `second` put back:
  // "menulis" leaves "ulis", offered as it is and as "tulis"; "menyapu" leaves "apu", offered as
  // "sapu".
  struct Rule {
    std::string_view prefix;
    std::size_t min_rest;
    std::string_view first;   // prepended to the rest for the first candidate; "-" for none
    std::string_view second;  // prepended for a second candidate; "" for none
  };
  // "=" keeps the rest as it is.
  static constexpr Rule kRules[] = {
      {"meny", 2, "s", ""}, {"meng", 2, "=", "k"}, {"mem", 2, "=", "p"}, {"men", 2, "=", "t"},
      {"me", 3, "=", ""},   {"peny", 2, "s", ""},  {"peng", 2, "=", "k"}, {"pem", 2, "=", "p"},
      {"pen", 2, "=", "t"}, {"memper", 3, "=", ""}, {"diper", 3, "=", ""}, {"ber", 3, "=", ""},
      {"ter", 3, "=", ""},  {"per", 3, "=", ""},   {"di", 3, "=", ""},   {"ke", 3, "=", ""},
      {"pe", 3, "=", ""},   {"se", 3, "=", ""},
  };
  for (const auto& in : inputs) {
    // All matching prefixes are tried, but results are not fed back in. Double prefixes therefore
    // need rules of their own: "diper" takes "diperbesar" straight to "besar", where "di" alone
    // gives "perbesar".
    for (const auto& r : kRules) {
      if (!std::string_view(in).starts_with(r.prefix)) continue;
      std::string rest = in.substr(r.prefix.size());
      // With a minimum of two, a rest of two letters can still become a stem of three once its
      // consonant is back; push_stem drops the bare rest.
      if (unicode::code_point_count(rest) < r.min_rest) continue;
      l.push_stem(r.first == "=" ? rest : std::string(r.first) + rest);
      if (!r.second.empty()) l.push_stem(std::string(r.second) + rest);
    }
  }
  return std::move(l.items);
}

// The word as written wins over any derived form. Every language other than "id" gets the English
// rules.
std::optional<std::string> first_known(std::string_view lower_word, std::string_view lang,
                                       const std::function<bool(const std::string&)>& known) {
  std::string word(lower_word);
  if (known(word)) return word;
  const auto list = lang == "id" ? indonesian_candidates(lower_word) : english_candidates(lower_word);
  for (const auto& c : list)
    if (known(c)) return c;
  return std::nullopt;
}

// The pointer in the result refers into `index`, so it holds only while the index lives and keeps
// that entry. The find cannot miss, since first_known returns only words the same index contains.
std::optional<Found> candidates(const WordIndex& index, std::string_view lower_word, std::string_view lang) {
  auto lemma = first_known(lower_word, lang, [&](const std::string& w) { return index.contains(w); });
  if (!lemma) return std::nullopt;
  auto it = index.find(*lemma);
  return Found{it->first, &it->second};
}

}  // namespace zazuv::thesaurus
