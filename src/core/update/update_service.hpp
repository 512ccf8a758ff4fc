#pragma once
// The process-wide self-update service: its state behind one lock, the two
// settings and update.json, the check with its gating, the background
// download, the installation and the restart note. Every change of the
// state is saved (where update.json changed) and handed to the listener as
// a fresh UpdateStatus, both while the lock is held, so events and the file
// follow the order of the changes.

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs/file_access.hpp"
#include "base/semver.hpp"
#include "core/net/http.hpp"
#include "core/update/update_records.hpp"

namespace zazuv::update {

using semver::is_newer;
using semver::parse_semver;
using semver::SemVer;
using semver::to_text;

inline constexpr std::string_view kUpdateFileName = "update.json";
inline constexpr std::uint64_t kInstallerCap = 67'108'864;

// What a check found.
struct ReleaseOffer {
  std::string url;        // the installer
  std::string signature;  // base64 of the minisign signature file's text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 UTC, whole seconds
  SemVer version;
  std::string version_text;
};

using ProgressFn = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// Where releases come from: the release document and the installer.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // None when nothing newer than `running` is offered.
  virtual std::expected<std::optional<ReleaseOffer>, UpdateFailure> check(const SemVer& running) = 0;
  // The installer's bytes, their signature verified.
  virtual std::expected<std::string, UpdateFailure> download(const ReleaseOffer& offer, const ProgressFn& progress,
                                                             const net::CancelFlag& cancel) = 0;
  // The reference of the allowed-address rule for installer URLs.
  virtual std::string endpoint() const = 0;
};
using UpdateSourcePtr = std::shared_ptr<UpdateSource>;

struct ServiceInputs {
  FileAccessPtr files;
  std::filesystem::path folder;
  std::string version;  // the running version's text
  BuildFlavour flavour = kBuildFlavour;
  std::optional<UpdateDisabledReason> disabled;
  std::function<stats::LocalTime()> clock;             // UTC
  std::function<void(const UpdateStatus&)> listener;   // may be empty
};

class UpdateService;
using ServicePtr = std::shared_ptr<UpdateService>;

// The result of an installation attempt.
struct InstallOutcome {
  enum class Kind : std::uint8_t { NotStarted, Launched, HandingOver, Status };
  Kind kind = Kind::NotStarted;
  bool ready = false;    // NotStarted: the state was ready (a long job ran)
  UpdateStatus status;   // Status
};

// The steps an installation runs, in this order.
struct InstallSteps {
  std::function<void()> close_project;
  std::function<void()> save_window;
  // Starts the installer from the bytes; false when it did not start.
  std::function<bool(const std::string& bytes)> run_installer;
  std::function<bool()> handed_over;
};

class UpdateService : public std::enable_shared_from_this<UpdateService> {
 public:
  static ServicePtr create(ServiceInputs inputs);
  ~UpdateService();

  UpdateStatus status();
  UpdateStatus set_settings(const UpdateSettingsPatch& patch);
  std::optional<UpdateRestart> take_restart();
  // Runs (or joins) a check; a found release is downloaded on a thread of
  // the service's own. Always the status, never an error.
  UpdateStatus check(const UpdateSourcePtr& source, bool manual);
  InstallOutcome install(std::optional<std::string> reopen, bool busy, const InstallSteps& steps);
  // Waits for a running download thread (tests; the destructor joins too).
  void join_download();

  const std::filesystem::path& folder() const { return in_.folder; }

 private:
  struct State {
    std::optional<UpdateProgress> progress;
    UpdateFile file;
    std::optional<UpdateOffer> offer;
    std::optional<std::string> package;
    net::CancelFlag cancel;
    std::optional<std::chrono::steady_clock::time_point> last_progress_event;
    bool checking = false;
    bool manual = false;
    UpdateState state = UpdateState::idle;
    std::optional<UpdateFailure> failure;
  };

  explicit UpdateService(ServiceInputs inputs);
  UpdateStatus status_of(const State& s) const;
  void emit_status(const State& s) const;
  void save(const State& s) const;
  void download_task(UpdateSourcePtr source, ReleaseOffer offer, net::CancelFlag cancel);
  void on_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total);
  std::optional<std::string> take_ready(std::optional<std::string> reopen);
  UpdateStatus put_back_ready(std::string package);

  ServiceInputs in_;
  SemVer version_;
  std::mutex mutex_;  // the update lock: guards state_
  std::condition_variable check_done_;
  State state_;
  std::mutex thread_mutex_;  // guards download_
  std::thread download_;
};

// The gate of automatic checks.
bool should_check(const UpdateFile& file, std::optional<UpdateDisabledReason> disabled, bool manual,
                  const stats::LocalTime& now, const SemVer& running);
// The URL's last path segment exists and begins with the flavour's prefix.
bool flavour_matches(std::string_view url, BuildFlavour flavour);
// The "file:" entry of a minisign signature's trusted comment.
std::optional<std::string> signed_file_name(std::string_view signature_base64);

}  // namespace zazuv::update
