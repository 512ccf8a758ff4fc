#pragma once
// The derived index of an installed thesaurus pack: the loaded thesaurus laid
// out flat in one file beside the archive, so that the first look-up after a
// start reads it instead of unpacking and parsing the pack again.
//
// The file names the digest of the archive it was made from and carries the
// digest of its own body; opening checks both and every offset in it, so a
// changed, foreign or stale index is refused (and made again by its owner),
// never trusted.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/thesaurus/thesaurus.hpp"

namespace zazuv::thesaurus {

// The largest index file read or written; a larger one is made in memory at
// every first look-up.
inline constexpr std::uint64_t kMaxIndexBytes = 4 * kMaxThesaurusBytes;

// One synset as the index holds it; the views point into the index.
struct SynsetView {
  Pos pos = Pos::other;
  std::optional<Register> register_;
  std::string_view gloss;
  std::optional<std::string_view> nuance;
  std::vector<std::string_view> words;
  std::vector<std::string_view> antonyms;
  std::span<const std::uint32_t> related;  // only indices below the synset count
};

class IndexedThesaurus {
 public:
  std::size_t synset_count() const { return synset_at_.size(); }
  // The senses of a lower-cased word, or none when it is not indexed.
  std::optional<std::span<const std::uint32_t>> senses_of(std::string_view lower_word) const;
  // `index` below synset_count().
  SynsetView synset(std::uint32_t index) const;

 private:
  friend Result<IndexedThesaurus> open_index(std::string_view bytes, std::string_view archive_digest);
  struct Key {
    std::uint32_t at, size, list_at, list_size;
  };
  std::string_view text(std::uint32_t at, std::uint32_t size) const { return {pool_.data() + at, size}; }

  std::vector<std::uint32_t> area_;
  std::vector<std::uint32_t> synset_at_;
  std::vector<Key> keys_;  // sorted by their text
  std::string pool_;
};
using IndexedPtr = std::shared_ptr<const IndexedThesaurus>;

// The index file of a loaded thesaurus, tied to the digest (lower-case hex)
// of the archive it was loaded from.
std::string derive_index(const Thesaurus& t, std::string_view archive_digest);
// The index in `bytes` when it is whole, made from the archive with this
// digest and in this build's format; otherwise CoreError::Invalid.
Result<IndexedThesaurus> open_index(std::string_view bytes, std::string_view archive_digest);

ThesaurusResult lookup(const IndexedThesaurus& t, std::string_view word, std::string_view lang);

}  // namespace zazuv::thesaurus
