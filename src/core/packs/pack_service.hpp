#pragma once
// The one owner of everything about language packs: the packs folder, the
// state file packs.json, each pack's live download state, the signature
// key, the loaded thesauri and the change notice to the interface. Every
// pack operation goes through it.

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/net/http.hpp"
#include "core/packs/pack_records.hpp"
#include "core/thesaurus/thesaurus.hpp"
#include "core/thesaurus/thesaurus_index.hpp"

namespace zazuv::packs {

using Clock = std::function<std::chrono::system_clock::time_point()>;
using Notifier = std::function<void(const PacksStatus&)>;
// Starts a download's thread; false when it could not be started.
using Spawner = std::function<bool(std::function<void()>)>;

inline constexpr std::uint64_t kMaxArchiveBytes = 33'554'432;
inline constexpr std::uint64_t kMaxSignatureBytes = 16'384;
inline constexpr std::string_view kStateFile = "packs.json";
inline constexpr std::string_view kCorruptFile = "packs.json.corrupt";
inline constexpr std::string_view kDownloadInProgress = "pack download is in progress";

struct PackRuntime {
  std::optional<std::uint64_t> download_bytes;
  std::optional<PackProgress> progress;
  std::optional<std::string> available_version;
  net::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::chrono::system_clock::time_point> last_emit;
  PackState state = PackState::not_installed;
  std::optional<PackFailure> failure;
};

enum class Language : std::uint8_t { en = 0, id = 1 };

// Everything the state lock guards.
struct PackStateData {
  PacksStateFile file;
  std::array<PackRuntime, 4> runtime;
  std::array<std::uint64_t, 2> generation{};  // per thesaurus language
};

struct ThesaurusSlot {
  std::mutex mutex;  // guards `loaded`
  thesaurus::IndexedPtr loaded;
};

struct ServiceConfig {
  std::filesystem::path folder;
  std::string pubkey;
  FileAccessPtr files;
  Clock clock;
  Notifier notifier;
  Spawner spawner;  // empty: a detached thread
};

class PackService {
 public:
  explicit PackService(ServiceConfig config);

  const std::filesystem::path& folder() const { return config_.folder; }
  const std::string& pubkey() const { return config_.pubkey; }
  const FileAccess& files() const { return *config_.files; }
  std::chrono::system_clock::time_point now() const { return config_.clock(); }
  const Notifier& notifier() const { return config_.notifier; }
  const Spawner& spawner() const { return config_.spawner; }

  std::mutex state_mutex;  // guards `state`
  PackStateData state;
  std::array<ThesaurusSlot, 2> slots;

 private:
  ServiceConfig config_;
};
using ServicePtr = std::shared_ptr<PackService>;

using StateLock = std::unique_lock<std::mutex>;

// ---- identifiers ----------------------------------------------------------

inline std::size_t index_of(PackId id) { return static_cast<std::size_t>(id); }

std::string_view id_text(PackId id);
std::optional<PackId> id_from_text(std::string_view text);
std::string_view file_prefix(PackId id);
std::string_view lowest_version(PackId id);
// The thesaurus language of a thesaurus pack.
std::optional<Language> thesaurus_language(PackId id);
PackId thesaurus_pack(Language lang);

// ---- state ----------------------------------------------------------------

// Reads packs.json (an unreadable one is set aside as packs.json.corrupt)
// and derives each pack's starting state from the archives present.
ServicePtr new_service(ServiceConfig config);

StateLock lock_state(PackService& s);
PacksStatus build_status(const PackStateData& state);
void notify_changed(PackService& s, const PackStateData& state);
PacksStatus status(PackService& s);
PacksStatus cancel_download(PackService& s, PackId id);
Result<PacksStatus> remove_pack(PackService& s, PackId id);
bool archive_present(const FileAccess& files, const std::filesystem::path& path);
std::filesystem::path archive_path(const PackService& s, PackId id);
// The derived index beside a thesaurus pack's archive.
std::filesystem::path index_path(const PackService& s, PackId id);

// packs.json: the text as written, and the reading with its refusals.
std::string state_text(const PacksStateFile& file);
std::expected<PacksStateFile, std::string> parse_state(std::string_view text);
Result<void> save_state(PackService& s, const PacksStateFile& file);
// Empties a thesaurus language's slot and advances its generation; needs
// the state lock.
void invalidate_thesaurus(PackService& s, PackId id);

// ---- personal dictionary and ignored rules --------------------------------

inline constexpr std::size_t kMaxDictWords = 5000;
inline constexpr std::size_t kMaxDictWordChars = 80;
inline constexpr std::size_t kMaxIgnoredRules = 500;
inline constexpr std::size_t kMaxRuleBytes = 80;

Result<PacksStatus> add_dict_word(PackService& s, std::string_view word);
Result<PacksStatus> remove_dict_word(PackService& s, std::string_view word);
Result<PacksStatus> ignore_rule(PackService& s, std::string_view rule);
Result<PacksStatus> restore_rule(PackService& s, std::string_view rule);

// ---- verification ---------------------------------------------------------

// The version of the trusted comment, or bad_signature.
std::expected<std::string, PackFailure> verify_signature(std::string_view pubkey, std::string_view signature,
                                                         std::string_view archive, PackId id,
                                                         std::optional<std::string_view> expected_version);
std::expected<void, PackFailure> validate_archive(PackId id, std::string_view archive);
bool version_at_least(std::string_view a, std::string_view b);
// The maker's update domain is the manifest's own host: archives come from it
// or its subdomains (or, for a loopback manifest over http, its origin).
bool url_allowed(std::string_view candidate, std::string_view manifest_url);
// The archive's bytes after the recorded size and BLAKE3 digest held.
std::string blake3_hex(std::string_view bytes);
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// ---- download, import, install --------------------------------------------

using ProgressReporter = std::function<void(std::uint64_t so_far, bool has_total, std::uint64_t total)>;

class PackSource {
 public:
  virtual ~PackSource() = default;
  // Stops soon after `cancel` is set, like the download.
  virtual std::expected<std::map<std::string, PackManifestEntry>, PackFailure> fetch_manifest(
      const net::CancelFlag& cancel) = 0;
  virtual std::expected<std::string, PackFailure> download(const std::string& url, const ProgressReporter& report,
                                                           const net::CancelFlag& cancel) = 0;
  virtual std::string manifest_url() const = 0;
};
using SourcePtr = std::shared_ptr<PackSource>;

// The manifest document's reading: bad_manifest when it does not hold.
std::expected<std::map<std::string, PackManifestEntry>, PackFailure> parse_manifest(std::string_view text);

// The production source over HTTPS.
SourcePtr http_source(std::string manifest_url);
// The configured manifest address.
std::string manifest_url();

PacksStatus start_download(const ServicePtr& s, PackId id, SourcePtr source);
void run_download(const ServicePtr& s, PackId id, const SourcePtr& source, const net::CancelFlag& cancel);
void report_progress(PackService& s, PackId id, std::uint64_t so_far, bool has_total, std::uint64_t total);
void fail_download(PackService& s, PackId id, PackFailure failure, bool cancelled);
std::expected<void, PackFailure> install(PackService& s, PackId id, const std::string& version,
                                         std::string_view archive, const net::CancelFlag* cancel);
Result<PacksStatus> import_pack(PackService& s, PackId id, const std::filesystem::path& archive,
                                const std::optional<std::filesystem::path>& signature);

// ---- grammar and thesaurus ------------------------------------------------

Result<std::string> grammar_wasm(PackService& s, PackId id);
Result<std::string> grammar_json(PackService& s, PackId id);
// The index file of a verified thesaurus archive with this digest.
Result<std::string> make_thesaurus_index(std::string_view archive, std::string_view digest);
Result<ThesaurusResult> lookup_thesaurus(PackService& s, std::string_view word, std::optional<std::string_view> lang);

}  // namespace zazuv::packs
