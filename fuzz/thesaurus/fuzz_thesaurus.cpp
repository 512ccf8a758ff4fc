// Arbitrary bytes as a thesaurus pack's thesaurus.json, and, when the first
// byte says so, as a whole pack archive. What loads must hold its shape:
// every index entry points at synsets that exist, related indices are in
// range, and lookups of the index's words and of inflected forms answer
// without harm, the lemma never among the synonyms.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/thesaurus/thesaurus.hpp"

using namespace zazuv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Result<thesaurus::Thesaurus> t = fail(CoreError::Invalid(""));
  if (data[0] & 1) {
    auto archive = thesaurus::load(bytes);
    if (!archive) return 0;
    t = **archive;
  } else {
    t = thesaurus::build(bytes);
  }
  if (!t) {
    if (t.error().kind() != CoreError::Kind::Invalid) std::abort();
    return 0;
  }
  const auto n = t->synsets.size();
  for (const auto& s : t->synsets)
    for (auto r : s.related)
      if (r >= n) std::abort();
  int looked = 0;
  for (const auto& [word, list] : t->index) {
    if (list.empty()) std::abort();
    for (auto i : list)
      if (i >= n) std::abort();
    if (looked++ > 16) continue;
    for (std::string_view lang : {"en", "id"}) {
      for (const std::string& q : {word, word + "s", "di" + word + "nya"}) {
        auto r = thesaurus::lookup(*t, q, lang);
        if (r.senses.size() > 24) std::abort();
        for (const auto& sense : r.senses) {
          if (sense.related.size() > 16) std::abort();
          for (const auto& syn : sense.synonyms)
            if (r.lemma && syn == *r.lemma) std::abort();
        }
      }
    }
  }
  return 0;
}
