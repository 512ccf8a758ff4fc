/*
 * Keeps the packs' state in memory behind one mutex and mirrors its lasting part to a JSON file.
 * new_service loads that file and reconciles it with the archives on disk, and later operations
 * lock, change the state, save, notify and return a fresh status built under the same lock.
 * Download progress, failures and cancel flags live only in memory. Helpers such as build_status,
 * notify_changed and invalidate_thesaurus take no state lock themselves, so their callers must
 * already hold it.
 */
#include "core/packs/pack_service.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/hash/hash_hex.hpp"
#include "base/json/parse.hpp"
#include "base/unicode.hpp"

namespace zazuv::packs {

namespace {

struct PackTraits {
  std::string_view text;
  std::string_view prefix;
  std::string_view lowest;
};
// Rows are indexed by PackId value and must follow its order. The text names files on disk, the
// prefix is what a signed file name must begin with, and the lowest version is the oldest a
// signature may carry.
constexpr std::array<PackTraits, 4> kTraits = {{
    {"en-thesaurus", "en-thesaurus_", "2025.1"},
    {"en-grammar", "en-grammar_", "3.2.0"},
    {"id-thesaurus", "id-thesaurus_", "2026.1"},
    {"id-grammar", "id-grammar_", "1.0.0"},
}};


}  // namespace

PackService::PackService(ServiceConfig config) : config_(std::move(config)) {
  // Calling an empty std::function throws, so clock and notifier get working defaults here. The
  // spawner may stay empty, and whoever starts a download has to test for it.
  if (!config_.clock) config_.clock = [] { return std::chrono::system_clock::now(); };
  if (!config_.notifier) config_.notifier = [](const PacksStatus&) {};
}

std::string_view id_text(PackId id) { return kTraits[index_of(id)].text; }
std::optional<PackId> id_from_text(std::string_view text) {
  for (auto id : kPackIds)
    if (kTraits[index_of(id)].text == text) return id;
  return std::nullopt;
}
std::string_view file_prefix(PackId id) { return kTraits[index_of(id)].prefix; }
std::string_view lowest_version(PackId id) { return kTraits[index_of(id)].lowest; }

// Grammar packs yield nullopt, which callers also use as the test for whether a pack has an index
// file and a slot.
std::optional<Language> thesaurus_language(PackId id) {
  if (id == PackId::en_thesaurus) return Language::en;
  if (id == PackId::id_thesaurus) return Language::id;
  return std::nullopt;
}
PackId thesaurus_pack(Language lang) { return lang == Language::en ? PackId::en_thesaurus : PackId::id_thesaurus; }

// ---- packs.json -------------------------------------------------------------

std::string state_text(const PacksStateFile& file) { return json::to_json(file, json::Layout::Indented) + "\n"; }

std::expected<PacksStateFile, std::string> parse_state(std::string_view text) {
  return json::read_text<PacksStateFile>(text);
}

Result<void> save_state(PackService& s, const PacksStateFile& file) {
  // The folder may not exist before the first save, so it is created ahead of the write.
  if (auto d = s.files().create_dir_all(s.folder()); !d)
    return fail(error::io_at_path(s.folder().string(), d.error()));
  return s.files().write_atomic(s.folder() / kStateFile, state_text(file));
}

// A failed lookup, a missing entry and an entry that is not a file, such as a directory, all count
// as absent.
bool archive_present(const FileAccess& files, const std::filesystem::path& path) {
  auto info = files.entry_info(path);
  return info && info->has_value() && (*info)->is_file;
}

std::filesystem::path archive_path(const PackService& s, PackId id) {
  return s.folder() / (std::string(id_text(id)) + ".zip");
}

std::filesystem::path index_path(const PackService& s, PackId id) {
  return s.folder() / (std::string(id_text(id)) + ".index");
}

ServicePtr new_service(ServiceConfig config) {
  auto s = std::make_shared<PackService>(std::move(config));
  const auto state_path = s->folder() / kStateFile;
  // When the file cannot be read, as on a first run, the state keeps its empty defaults and
  // nothing is backed up.
  if (auto bytes = s->files().read(state_path)) {
    if (auto parsed = parse_state(*bytes)) {
      s->state.file = std::move(*parsed);
    } else {
      (void)s->files().write_atomic(s->folder() / kCorruptFile, *bytes);
      util::warn("packs: packs.json unreadable, backed up to packs.json.corrupt");
    }
  }
  for (auto id : kPackIds) {
    auto& rt = s->state.runtime[index_of(id)];
    if (archive_present(s->files(), archive_path(*s, id))) {
      // An archive alone is not enough: without a record there is no version or digest for it, so
      // the pack counts as not installed.
      rt.state = s->state.file.installed.contains(id) ? PackState::installed : PackState::not_installed;
    } else {
      // Drops the record in memory only; the file on disk catches up at the next save.
      s->state.file.installed.erase(id);
      rt.state = PackState::not_installed;
    }
  }
  return s;
}

// ---- status -------------------------------------------------------------------

StateLock lock_state(PackService& s) { return StateLock(s.state_mutex); }

// Copies everything, so the result stays valid after the lock is released. Packs come out in
// kPackIds order, all four of them, installed or not.
PacksStatus build_status(const PackStateData& state) {
  PacksStatus out;
  for (auto id : kPackIds) {
    const auto& rt = state.runtime[index_of(id)];
    PackInfo info;
    info.id = id;
    info.state = rt.state;
    info.failure = rt.failure;
    info.progress = rt.progress;
    info.download_bytes = rt.download_bytes;
    info.available_version = rt.available_version;
    if (auto it = state.file.installed.find(id); it != state.file.installed.end()) {
      info.version = it->second.version;
      info.installed_bytes = it->second.bytes;
    }
    out.packs.push_back(std::move(info));
  }
  out.custom_words = state.file.custom_words;
  out.ignored_rules = state.file.ignored_rules;
  return out;
}

// The notifier runs while the caller holds the state lock. It must not call back into status or
// another locking function on the same thread, since std::mutex is not recursive.
void notify_changed(PackService& s, const PackStateData& state) { s.notifier()(build_status(state)); }

PacksStatus status(PackService& s) {
  auto lock = lock_state(s);
  return build_status(s.state);
}

PacksStatus cancel_download(PackService& s, PackId id) {
  auto lock = lock_state(s);
  auto& rt = s.state.runtime[index_of(id)];
  // Only raises the flag; the state stays downloading in the returned status until the download
  // itself reacts. For a pack that is not downloading this is a no-op.
  if (rt.state == PackState::downloading) rt.cancel->store(true);
  return build_status(s.state);
}

void invalidate_thesaurus(PackService& s, PackId id) {
  auto lang = thesaurus_language(id);
  if (!lang) return;
  ++s.state.generation[static_cast<std::size_t>(*lang)];
  auto& slot = s.slots[static_cast<std::size_t>(*lang)];
  // Locks are nested here, state first and slot second. Code that holds a slot mutex must not then
  // wait for the state lock, or the two could deadlock.
  std::lock_guard hold(slot.mutex);
  slot.loaded.reset();
}

Result<PacksStatus> remove_pack(PackService& s, PackId id) {
  auto lock = lock_state(s);
  auto& rt = s.state.runtime[index_of(id)];
  if (rt.state == PackState::downloading) return fail(CoreError::Invalid(std::string(kDownloadInProgress)));
  const auto path = archive_path(s, id);
  if (archive_present(s.files(), path)) {
    // Deleting the archive comes before any change in memory, so a failure here leaves the record
    // and state as they were.
    if (auto r = s.files().remove_file(path); !r) return fail(error::io_at_path(path.string(), r.error()));
  }
  // An index left behind names a digest no installed pack has; it would be
  // refused, so failing to remove it harms nothing.
  if (thesaurus_language(id) && archive_present(s.files(), index_path(s, id))) (void)s.files().remove_file(index_path(s, id));
  invalidate_thesaurus(s, id);
  s.state.file.installed.erase(id);
  rt.state = PackState::not_installed;
  rt.failure.reset();
  rt.progress.reset();
  // If saving fails, the pack is already gone from disk and memory and no notice is sent. A stale
  // record left in the file is erased at the next start because its archive is missing.
  TRY(save_state(s, s.state.file));
  notify_changed(s, s.state);
  return build_status(s.state);
}

// ---- personal dictionary and ignored rules --------------------------------

namespace {

// Saves and, when that worked, tells the interface; the change stays in
// memory either way.
Result<PacksStatus> saved_and_notified(PackService& s) {
  TRY(save_state(s, s.state.file));
  notify_changed(s, s.state);
  return build_status(s.state);
}

}  // namespace

Result<PacksStatus> add_dict_word(PackService& s, std::string_view word_in) {
  const std::string word = unicode::trim_white_space(word_in);
  // The limit counts code points, not bytes, so accented or non-Latin words get the same room as
  // ASCII ones.
  if (word.empty() || unicode::code_point_count(word) > kMaxDictWordChars)
    return fail(CoreError::Invalid("invalid dictionary word"));
  const std::string lower = unicode::to_lower(word);
  auto lock = lock_state(s);
  auto& words = s.state.file.custom_words;
  // Matching ignores case and the first spelling wins: with "Rumah" stored, adding " rumah "
  // returns the current status without saving. This precedes the size check, so a repeat succeeds
  // even when the list is full.
  for (const auto& w : words)
    if (unicode::to_lower(w) == lower) return build_status(s.state);
  if (words.size() >= kMaxDictWords) return fail(CoreError::Invalid("personal dictionary is full"));
  words.push_back(word);
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(words.size());
  // Lower-cases each word once instead of in every comparison. The words are moved out here, so
  // the list holds moved-from strings until the loop below refills it.
  for (auto& w : words) keyed.emplace_back(unicode::to_lower(w), std::move(w));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  words.clear();
  for (auto& [k, w] : keyed) words.push_back(std::move(w));
  return saved_and_notified(s);
}

Result<PacksStatus> remove_dict_word(PackService& s, std::string_view word_in) {
  const std::string lower = unicode::to_lower(unicode::trim_white_space(word_in));
  auto lock = lock_state(s);
  // Removes every spelling that matches regardless of case, since a file edited by hand may hold
  // several.
  auto removed = std::erase_if(s.state.file.custom_words,
                               [&](const std::string& w) { return unicode::to_lower(w) == lower; });
  if (removed == 0) return build_status(s.state);
  return saved_and_notified(s);
}

Result<PacksStatus> ignore_rule(PackService& s, std::string_view rule_in) {
  const std::string rule = unicode::trim_white_space(rule_in);
  if (rule.empty() || rule.size() > kMaxRuleBytes) return fail(CoreError::Invalid("invalid rule name"));
  auto lock = lock_state(s);
  auto& rules = s.state.file.ignored_rules;
  // Rule names compare exactly, case included, unlike dictionary words.
  if (std::find(rules.begin(), rules.end(), rule) != rules.end()) return build_status(s.state);
  if (rules.size() >= kMaxIgnoredRules) return fail(CoreError::Invalid("ignored rules limit reached"));
  rules.push_back(rule);
  std::stable_sort(rules.begin(), rules.end());
  return saved_and_notified(s);
}

Result<PacksStatus> restore_rule(PackService& s, std::string_view rule_in) {
  const std::string rule = unicode::trim_white_space(rule_in);
  auto lock = lock_state(s);
  // No length or emptiness check is needed, because a name that matches nothing changes nothing
  // and skips the save.
  if (std::erase(s.state.file.ignored_rules, rule) == 0) return build_status(s.state);
  return saved_and_notified(s);
}

// ---- small helpers ------------------------------------------------------------

std::string blake3_hex(std::string_view bytes) { return project::hash_hex(bytes); }

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds toward the past, keeping the fraction non-negative before 1970: half a second
  // before the epoch becomes second -1 plus 500'000'000 ns.
  const auto secs = floor<seconds>(t);
  const auto nanos = duration_cast<nanoseconds>(t - secs).count();
  const std::time_t tt = system_clock::to_time_t(system_clock::time_point(secs));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250'000'000 ns gives ".250" and
    // 1'500'000 ns gives ".001500". A whole second gets no fraction.
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

}  // namespace zazuv::packs
