// Reading what installed packs hold, after proving each archive is still the
// one that was verified and installed.
#include "base/base64.hpp"
#include "base/unicode.hpp"
#include "core/minisign/minisign.hpp"
#include "core/packs/grammar.hpp"
#include "core/packs/pack_service.hpp"

namespace zazuv::packs {
namespace {

// What the saved state says the archive must be: its exact size and its BLAKE3 digest in hex.
struct Record {
  std::uint64_t bytes = 0;
  std::string blake3;
};

// Copies the record out under the state lock, so that the caller can read and hash a large file
// without holding it.
std::optional<Record> installed_record(PackService& s, PackId id) {
  auto lock = lock_state(s);
  auto it = s.state.file.installed.find(id);
  if (it == s.state.file.installed.end()) return std::nullopt;
  return Record{it->second.bytes, it->second.blake3};
}

// The refusal texts of one grammar pack. They are views, so they must point at literals or other
// text that outlives the call.
struct GrammarTexts {
  PackId id;
  std::string_view wrong_pack;
  std::string_view not_installed;
  std::string_view integrity;
};

// Refuses a wrong id before touching state or disk. A pack counts as installed only when both its
// record and its file exist. The size is compared first, so a file of another length is refused
// without being hashed.
Result<std::string> checked_archive(PackService& s, const GrammarTexts& t, PackId asked) {
  if (asked != t.id) return fail(CoreError::Invalid(std::string(t.wrong_pack)));
  auto record = installed_record(s, t.id);
  const auto path = archive_path(s, t.id);
  if (!record || !archive_present(s.files(), path)) return fail(CoreError::NotFound(std::string(t.not_installed)));
  auto bytes = s.files().read_capped(path, kMaxArchiveBytes);
  if (!bytes) return fail(error::io_at_path(path.string(), bytes.error()));
  if (bytes->size() != record->bytes || blake3_hex(*bytes) != record->blake3)
    return fail(CoreError::Invalid(std::string(t.integrity)));
  return std::move(*bytes);
}

// The index beside the archive when it holds and is tied to this archive;
// otherwise one made again from the archive (verified by the caller) and
// written for the next start.
Result<thesaurus::IndexedPtr> indexed_thesaurus(PackService& s, PackId id, std::string_view archive,
                                               const std::string& digest) {
  const auto path = index_path(s, id);
  if (auto bytes = s.files().read_capped(path, thesaurus::kMaxIndexBytes)) {
    // The index opens only against the digest of the archive in hand; a stale or damaged one is
    // not an error here but falls through to being made again.
    if (auto t = thesaurus::open_index(*bytes, digest))
      return std::make_shared<const thesaurus::IndexedThesaurus>(std::move(*t));
  }
  auto made = TRY(make_thesaurus_index(archive, digest));
  auto t = thesaurus::open_index(made, digest);
  if (!t) return fail(std::move(t).error());
  // The write is a convenience for later: its failure is ignored, and an index above the cap used
  // for reading is not stored.
  if (made.size() <= thesaurus::kMaxIndexBytes) (void)s.files().write_atomic(path, made);
  return std::make_shared<const thesaurus::IndexedThesaurus>(std::move(*t));
}

}  // namespace

// Parses the whole archive and ties the derived index to the digest. Both install and the
// look-up's fallback come through here, so the two make the same index.
Result<std::string> make_thesaurus_index(std::string_view archive, std::string_view digest) {
  auto t = TRY(thesaurus::load(archive));
  return thesaurus::derive_index(*t, digest);
}

Result<std::string> grammar_wasm(PackService& s, PackId id) {
  static constexpr GrammarTexts t{PackId::en_grammar, "only the grammar pack provides wasm",
                                  "grammar pack is not installed", "installed grammar pack failed integrity check"};
  auto archive = TRY(checked_archive(s, t, id));
  auto module = TRY(grammar::extract_wasm(archive));
  // The module is binary, so it leaves as base64 text.
  return base64::encode(module);
}

Result<std::string> grammar_json(PackService& s, PackId id) {
  static constexpr GrammarTexts t{PackId::id_grammar, "only the Indonesian grammar pack provides json rules",
                                  "Indonesian grammar pack is not installed",
                                  "installed Indonesian grammar pack failed integrity check"};
  auto archive = TRY(checked_archive(s, t, id));
  return grammar::load_id_grammar(archive);
}

// Tries both languages in order of preference and returns the first result with senses. Failing
// that, an empty result from a readable pack wins over an error from the other: with a damaged
// English pack and no Indonesian match, the caller gets the empty Indonesian result.
Result<ThesaurusResult> lookup_thesaurus(PackService& s, std::string_view word_in,
                                         std::optional<std::string_view> lang_in) {
  const std::string word = unicode::trim_white_space(word_in);
  std::optional<std::string> lang;
  if (lang_in) {
    auto l = unicode::trim_white_space(*lang_in);
    // The match is exact after trimming, so "ID" or "fr" leaves the language unset and English
    // goes first.
    if (l == "en" || l == "id") lang = l;
  }
  const std::array<Language, 2> order =
      lang == "id" ? std::array{Language::id, Language::en} : std::array{Language::en, Language::id};

  std::optional<ThesaurusResult> first_empty;
  std::optional<CoreError> first_error;
  for (auto language : order) {
    const PackId id = thesaurus_pack(language);
    const auto slot_index = static_cast<std::size_t>(language);
    std::optional<Record> record;
    std::uint64_t generation = 0;
    {
      auto lock = lock_state(s);
      auto it = s.state.file.installed.find(id);
      if (it == s.state.file.installed.end()) continue;
      record = Record{it->second.bytes, it->second.blake3};
      // Taken under the same lock as the record, so the two belong together when the generation is
      // compared again below.
      generation = s.state.generation[slot_index];
    }
    thesaurus::IndexedPtr loaded;
    {
      std::lock_guard hold(s.slots[slot_index].mutex);
      loaded = s.slots[slot_index].loaded;
    }
    if (!loaded) {
      const auto path = archive_path(s, id);
      if (!archive_present(s.files(), path)) continue;
      auto bytes = s.files().read_capped(path, kMaxArchiveBytes);
      // Starts as the integrity error, which stands when the size or digest differs; the branches
      // below replace it with a read error or the index.
      Result<thesaurus::IndexedPtr> t = fail(CoreError::Invalid("installed thesaurus pack failed integrity check"));
      if (!bytes) t = fail(error::io_at_path(path.string(), bytes.error()));
      else if (bytes->size() == record->bytes && blake3_hex(*bytes) == record->blake3)
        t = indexed_thesaurus(s, id, *bytes, record->blake3);
      if (!t) {
        // Only the first error is kept, and the loop goes on because the other language may still
        // answer.
        if (!first_error) first_error = std::move(t).error();
        continue;
      }
      loaded = *t;
      auto lock = lock_state(s);
      // Caches the index only if the generation has not moved and the pack is still installed;
      // otherwise it serves this look-up alone. The state lock is taken before the slot's, an
      // order other code holding both must keep.
      if (s.state.generation[slot_index] == generation && s.state.file.installed.contains(id)) {
        std::lock_guard hold(s.slots[slot_index].mutex);
        s.slots[slot_index].loaded = loaded;
      }
    }
    auto result = thesaurus::lookup(*loaded, word, language == Language::id ? "id" : "en");
    if (!result.senses.empty()) return result;
    if (!first_empty) first_empty = std::move(result);
  }
  if (first_empty) return std::move(*first_empty);
  if (first_error) return fail(std::move(*first_error));
  // Reached when neither language had both a record and an archive to read.
  ThesaurusResult none;
  none.query = word;
  none.installed = false;
  none.lang = lang;
  return none;
}

}  // namespace zazuv::packs
