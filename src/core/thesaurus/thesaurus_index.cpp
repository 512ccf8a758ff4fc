/*
 * Packs a loaded thesaurus into one flat block of bytes and opens such a block again without
 * parsing JSON. derive_index writes it; open_index checks the header and digests, copies the body
 * into the object's arrays and tests the offsets; after that senses_of and synset read those
 * arrays directly. They do no range checks of their own, so they depend on open_index having
 * succeeded. Writer and reader share one layout, and a change to either must be matched in the
 * other.
 */
#include "core/thesaurus/thesaurus_index.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/hash/hash_hex.hpp"

namespace zazuv::thesaurus {
namespace {

// The file: a fixed header, then the body the header's digest covers.
//   header  magic (8) · byte order mark u32 · format u32 · archive digest (64 hex) · body digest (64 hex)
//   body    synsets u32 · keys u32 · area u32 · pool bytes u32
//           synset offsets into the area, u32 each
//           keys: text at, text size, list at, list size (u32 each), sorted by text
//           area: u32 records; a synset is
//             pos | register << 8 | has nuance << 16, gloss at, size, nuance at, size,
//             word count, (at, size) each, antonym count, (at, size) each,
//             related count, each related index
//           pool: the texts, each once
constexpr std::string_view kMagic = "ZZTHIDX\n";
// Numbers are written in the machine's own byte order. A machine of the opposite order reads this
// back as 0x04030201 and refuses the index.
constexpr std::uint32_t kByteOrder = 0x01020304;
// Must change whenever the layout does: open_index refuses any other number, which keeps it from
// misreading an index written under a different layout.
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kDigestChars = 64;
// 8 + 8 + 128 = 144 bytes: the magic, two numbers and two digests.
constexpr std::size_t kHeaderBytes = kMagic.size() + 8 + 2 * kDigestChars;

const CoreError kRefused = CoreError::Invalid("thesaurus index is not usable");

void put(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }

// Collects the records and the texts they point to. A text already seen gives back its earlier
// offset, so a word used by many synsets takes up pool space once.
class Writer {
 public:
  std::uint32_t text(std::string_view s) {
    // The pool's size is read before the text is appended, so it is the offset where the new text
    // will start.
    auto [it, added] = at_.try_emplace(std::string(s), static_cast<std::uint32_t>(pool.size()));
    if (added) pool += s;
    return it->second;
  }
  void put_text(std::string_view s) {
    area.push_back(text(s));
    area.push_back(static_cast<std::uint32_t>(s.size()));
  }
  std::vector<std::uint32_t> area;
  std::string pool;

 private:
  std::unordered_map<std::string, std::uint32_t> at_;
};

std::uint32_t get(std::string_view bytes, std::size_t at) {
  std::uint32_t v;
  // Copied with memcpy because `at` need not be aligned for a 32-bit read. The caller must make
  // sure that four bytes are there.
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

}  // namespace

// The digest is written just as given; it must be 64 characters long, or open_index refuses the
// result.
std::string derive_index(const Thesaurus& t, std::string_view archive_digest) {
  Writer w;
  std::vector<std::uint32_t> synset_at;
  synset_at.reserve(t.synsets.size());
  for (const auto& s : t.synsets) {
    synset_at.push_back(static_cast<std::uint32_t>(w.area.size()));
    const std::uint32_t reg = s.register_ ? static_cast<std::uint32_t>(*s.register_) : 0;
    // A verb (1) in register sastra (2) with a nuance gives 1 + 512 + 65,536 = 66,049.
    w.area.push_back(static_cast<std::uint32_t>(s.pos) | reg << 8 | (s.nuance ? 1u : 0u) << 16);
    w.put_text(s.gloss);
    // The nuance takes its two slots even when absent, so the word count stays at a fixed place;
    // the flag bit tells an absent nuance from an empty one.
    w.put_text(s.nuance ? std::string_view(*s.nuance) : std::string_view());
    w.area.push_back(static_cast<std::uint32_t>(s.words.size()));
    for (const auto& word : s.words) w.put_text(word);
    w.area.push_back(static_cast<std::uint32_t>(s.antonyms.size()));
    for (const auto& a : s.antonyms) w.put_text(a);
    w.area.push_back(static_cast<std::uint32_t>(s.related.size()));
    w.area.insert(w.area.end(), s.related.begin(), s.related.end());
  }
  std::vector<const WordIndex::value_type*> entries;
  entries.reserve(t.index.size());
  for (const auto& e : t.index) entries.push_back(&e);
  // The hash map has no useful order, while senses_of searches by halves and open_index refuses
  // keys that do not ascend.
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
  std::vector<std::uint32_t> keys;
  keys.reserve(4 * entries.size());
  for (const auto* e : entries) {
    keys.push_back(w.text(e->first));
    keys.push_back(static_cast<std::uint32_t>(e->first.size()));
    // Read before the insert below, so it marks where this word's list starts. The lists follow
    // all the synsets in the same area.
    keys.push_back(static_cast<std::uint32_t>(w.area.size()));
    keys.push_back(static_cast<std::uint32_t>(e->second.size()));
    w.area.insert(w.area.end(), e->second.begin(), e->second.end());
  }

  std::string body;
  body.reserve(16 + 4 * (synset_at.size() + keys.size() + w.area.size()) + w.pool.size());
  put(body, static_cast<std::uint32_t>(synset_at.size()));
  put(body, static_cast<std::uint32_t>(entries.size()));
  put(body, static_cast<std::uint32_t>(w.area.size()));
  put(body, static_cast<std::uint32_t>(w.pool.size()));
  for (auto v : synset_at) put(body, v);
  for (auto v : keys) put(body, v);
  for (auto v : w.area) put(body, v);
  body += w.pool;

  std::string out(kMagic);
  put(out, kByteOrder);
  put(out, kFormat);
  out += archive_digest;
  out += project::hash_hex(body);
  return out + body;
}

Result<IndexedThesaurus> open_index(std::string_view bytes, std::string_view archive_digest) {
  // The header and the four counts, 160 bytes together, must be present before anything is read at
  // a fixed offset.
  if (bytes.size() < kHeaderBytes + 16) return fail(kRefused);
  if (!bytes.starts_with(kMagic) || get(bytes, 8) != kByteOrder || get(bytes, 12) != kFormat) return fail(kRefused);
  // Ties the index to one archive: an index made from another pack is refused even if it is
  // intact.
  if (archive_digest.size() != kDigestChars || bytes.substr(16, kDigestChars) != archive_digest) return fail(kRefused);
  const std::string_view body = bytes.substr(kHeaderBytes);
  if (bytes.substr(16 + kDigestChars, kDigestChars) != project::hash_hex(body)) return fail(kRefused);

  // Held in 64 bits so that the sum below cannot wrap. With 2 synsets, 3 keys, 40 area numbers and
  // 100 pool bytes, the body must be 16 + 4 * (2 + 12 + 40) + 100 = 332 bytes.
  const std::uint64_t synsets = get(body, 0), keys = get(body, 4), area = get(body, 8), pool = get(body, 12);
  if (16 + 4 * (synsets + 4 * keys + area) + pool != body.size()) return fail(kRefused);
  IndexedThesaurus t;
  std::size_t at = 16;
  t.synset_at_.resize(synsets);
  std::memcpy(t.synset_at_.data(), body.data() + at, 4 * synsets);
  at += 4 * synsets;
  t.keys_.resize(keys);
  // A key is copied as 16 raw bytes, so Key must keep its four numbers in the file's order.
  std::memcpy(t.keys_.data(), body.data() + at, 16 * keys);
  at += 16 * keys;
  t.area_.resize(area);
  std::memcpy(t.area_.data(), body.data() + at, 4 * area);
  at += 4 * area;
  t.pool_.assign(body.substr(at));

  // Every offset is checked here once, so the accessors need not.
  const auto& a = t.area_;
  const auto text_ok = [&](std::uint64_t from, std::uint64_t size) { return from + size <= pool; };
  for (std::uint32_t start : t.synset_at_) {
    std::uint64_t i = start;
    const auto need = [&](std::uint64_t n) { return i + n <= area; };
    // Six numbers are the least a synset needs up to its word count: flags, two for the gloss, two
    // for the nuance and the count itself.
    if (!need(6)) return fail(kRefused);
    const std::uint32_t flags = a[i];
    // synset casts these bits straight to Pos and Register, so values outside the enums stop here;
    // register 0 means none.
    if ((flags & 0xff) > static_cast<std::uint32_t>(Pos::other) || (flags >> 8 & 0xff) > 3 || flags >> 17 != 0)
      return fail(kRefused);
    if (!text_ok(a[i + 1], a[i + 2]) || !text_ok(a[i + 3], a[i + 4])) return fail(kRefused);
    i += 5;
    for (int list = 0; list < 2; ++list) {
      const std::uint64_t n = a[i++];
      // Two numbers per text, plus one for the count that follows the list, so the next read of a
      // count is covered as well.
      if (!need(2 * n + 1)) return fail(kRefused);
      for (std::uint64_t k = 0; k < n; ++k, i += 2)
        if (!text_ok(a[i], a[i + 1])) return fail(kRefused);
    }
    const std::uint64_t n = a[i++];
    if (!need(n)) return fail(kRefused);
    for (std::uint64_t k = 0; k < n; ++k)
      if (a[i + k] >= synsets) return fail(kRefused);
  }
  for (std::size_t k = 0; k < t.keys_.size(); ++k) {
    const auto& key = t.keys_[k];
    if (!text_ok(key.at, key.size) || std::uint64_t{key.list_at} + key.list_size > area) return fail(kRefused);
    // Each key must be strictly greater than the one before, which also rules out duplicates; an
    // unsorted list would make the search miss words.
    if (k > 0 && !(t.text(t.keys_[k - 1].at, t.keys_[k - 1].size) < t.text(key.at, key.size))) return fail(kRefused);
  }
  return t;
}

std::optional<std::span<const std::uint32_t>> IndexedThesaurus::senses_of(std::string_view lower_word) const {
  auto it = std::lower_bound(keys_.begin(), keys_.end(), lower_word,
                             [&](const Key& k, std::string_view w) { return text(k.at, k.size) < w; });
  // The search stops at the first key not below the word, which can be a different one: "hom" may
  // land on "home".
  if (it == keys_.end() || text(it->at, it->size) != lower_word) return std::nullopt;
  return std::span<const std::uint32_t>(area_.data() + it->list_at, it->list_size);
}

// The index must be below the synset count, which lookup_in checks for a word's senses and
// open_index for related ones. The related span points into this object, so the view must not
// outlive it.
SynsetView IndexedThesaurus::synset(std::uint32_t index) const {
  SynsetView v;
  std::size_t i = synset_at_[index];
  const std::uint32_t flags = area_[i];
  v.pos = static_cast<Pos>(flags & 0xff);
  if (const auto reg = flags >> 8 & 0xff; reg != 0) v.register_ = static_cast<Register>(reg);
  v.gloss = text(area_[i + 1], area_[i + 2]);
  if (flags >> 16 & 1) v.nuance = text(area_[i + 3], area_[i + 4]);
  i += 5;
  // Words and antonyms are stored alike, one after the other; this order must match the one in
  // derive_index.
  for (auto* list : {&v.words, &v.antonyms}) {
    const std::uint32_t n = area_[i++];
    list->reserve(n);
    for (std::uint32_t k = 0; k < n; ++k, i += 2) list->push_back(text(area_[i], area_[i + 1]));
  }
  const std::uint32_t n = area_[i++];
  v.related = std::span<const std::uint32_t>(area_.data() + i, n);
  return v;
}

}  // namespace zazuv::thesaurus
