/*
 * Runs the self-update as a state machine: a check asks the source for a newer release, a download
 * thread fetches the package into memory, and install passes it to an installer step supplied by
 * the caller. `state_` is shared between threads and guarded by `mutex_`, which is let go while
 * the source works; the `checking` flag and the downloading state keep a second run from starting
 * meanwhile. Outcomes are saved to update.json and then sent to the listener under that lock. The
 * thread handle has its own mutex, and where both are held `thread_mutex_` is taken first.
 */
#include "core/update/update_service.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/minisign/minisign.hpp"
#include "core/packs/pack_service.hpp"
#include "core/net/clip_url.hpp"

namespace zazuv::update {

namespace {

constexpr std::size_t kNotesMax = 2'000;
constexpr auto kProgressGap = std::chrono::milliseconds(250);
constexpr std::int64_t kCheckEvery = 24 * 60 * 60;

void warn(std::string_view text) { util::warn(text); }

// Counts code points, not bytes, so a cut does not land inside a multi-byte UTF-8 character.
std::string first_chars(std::string_view text, std::size_t n) {
  std::u32string s = unicode::to_utf32(text);
  if (s.size() > n) s.resize(n);
  return unicode::to_utf8(s);
}


}  // namespace

bool should_check(const UpdateFile& file, std::optional<UpdateDisabledReason> disabled, bool manual,
                  const stats::LocalTime& now, const SemVer& running) {
  if (disabled) return false;
  if (manual) return true;
  if (!file.auto_ || !file.note_seen) return false;
  // A version found earlier but not installed makes a check due at once, since the package itself
  // is held only in memory and is gone after a restart.
  if (file.last_found) {
    if (auto v = parse_semver(*file.last_found); v && is_newer(running, *v)) return true;
  }
  // A check time in the future, as after the clock was set back, counts as none; otherwise 86,399
  // seconds are too few and 86,400 are enough.
  if (!file.checked_at || *file.checked_at > now) return true;
  return now.seconds - file.checked_at->seconds >= kCheckEvery;
}

// Looks only at the last path segment: /dl/zazuv-ai_1.2.0 gives zazuv-ai_1.2.0, which fits the ai
// edition but not plain, whose prefix is zazuv_. A path ending in a slash gives an empty name and
// so false.
bool flavour_matches(std::string_view url, BuildFlavour flavour) {
  auto parsed = net::parse_url(url);
  if (!parsed) return false;
  const std::string& path = parsed->path;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  return !last.empty() && last.starts_with(installer_prefix(flavour));
}

std::optional<std::string> signed_file_name(std::string_view signature_base64) {
  auto text = minisign::base64_decode(signature_base64);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto sig = minisign::parse_signature(*text);
  if (!sig) return std::nullopt;
  return minisign::comment_field(sig->trusted_comment, "file:");
}

// ---- the service ----------------------------------------------------------

ServicePtr UpdateService::create(ServiceInputs inputs) {
  return ServicePtr(new UpdateService(std::move(inputs)));
}

UpdateService::UpdateService(ServiceInputs inputs) : in_(std::move(inputs)) {
  version_ = parse_semver(in_.version).value_or(SemVer{});
  // A file that cannot be read leaves the defaults silently; one that reads but does not parse
  // leaves them with a warning.
  if (auto text = in_.files->read(in_.folder / kUpdateFileName)) {
    if (auto file = read_update_file(*text)) state_.file = std::move(*file);
    else warn("update: update.json unreadable, using the defaults");
  }
  if (in_.disabled) warn(fmt::format("update: disabled ({})", json::enum_text(*in_.disabled)));
  state_.state = in_.disabled ? UpdateState::disabled : UpdateState::idle;
  state_.cancel = std::make_shared<std::atomic<bool>>(false);
}

UpdateService::~UpdateService() {
  if (state_.cancel) state_.cancel->store(true);
  join_download();
}

void UpdateService::join_download() {
  std::thread t;
  {
    std::lock_guard lock(thread_mutex_);
    t = std::move(download_);
  }
  // The download thread holds a shared_ptr to the service, so the destructor may run on that very
  // thread when it drops the last reference. A thread cannot join itself, so it is detached then.
  // The handle was moved out first so that `thread_mutex_` is not held during the wait.
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  else if (t.joinable()) t.detach();
}

UpdateStatus UpdateService::status_of(const State& s) const {
  UpdateStatus st;
  st.version = in_.version;
  st.channel = version_.pre.empty() ? UpdateChannel::stable : UpdateChannel::alpha;
  st.flavour = in_.flavour;
  st.settings = UpdateSettings{s.file.auto_, s.file.note_seen};
  st.state = s.state;
  st.disabled = in_.disabled;
  if (s.file.checked_at) st.checked_at = utc_text(*s.file.checked_at);
  st.offer = s.offer;
  st.progress = s.progress;
  st.failure = s.failure;
  return st;
}

// Callers hold `mutex_`, so events go out in the order of the state changes; a listener must not
// call back into a method that takes the lock.
void UpdateService::emit_status(const State& s) const {
  if (in_.listener) in_.listener(status_of(s));
}

void UpdateService::save(const State& s) const {
  const bool ok = in_.files->create_dir_all(in_.folder).has_value() &&
                  in_.files->write_atomic(in_.folder / kUpdateFileName, write_update_file(s.file)).has_value();
  if (!ok) warn("update: update.json not saved");
}

UpdateStatus UpdateService::status() {
  std::lock_guard lock(mutex_);
  return status_of(state_);
}

UpdateStatus UpdateService::set_settings(const UpdateSettingsPatch& patch) {
  std::lock_guard lock(mutex_);
  if (patch.auto_) {
    state_.file.auto_ = *patch.auto_;
    // Only a download nobody asked for by hand is stopped. The flag is a request: the state stays
    // downloading until download_task sees it.
    if (!*patch.auto_ && state_.state == UpdateState::downloading && !state_.manual) state_.cancel->store(true);
  }
  if (patch.note_seen) state_.file.note_seen = *patch.note_seen;
  save(state_);
  emit_status(state_);
  return status_of(state_);
}

std::optional<UpdateRestart> UpdateService::take_restart() {
  std::lock_guard lock(mutex_);
  // Taken out of the state and saved below, so one restart is reported once.
  std::optional<RestartNote> note = std::exchange(state_.file.restart, std::nullopt);
  if (!note) return std::nullopt;
  auto to = parse_semver(note->to);
  const bool ok = to && *to == version_;
  if (ok) state_.file.last_found.reset();
  save(state_);
  return UpdateRestart{note->from, note->to, ok, note->reopen};
}

UpdateStatus UpdateService::check(const UpdateSourcePtr& source, bool manual) {
  std::unique_lock lock(mutex_);
  State& s = state_;
  if (in_.disabled) return status_of(s);
  if (s.checking) {
    // Marking the running check as manual lets it download even with automatic checks off; the
    // wait then gives up the lock until that check is done.
    if (manual) s.manual = true;
    check_done_.wait(lock, [&] { return !s.checking; });
    return status_of(s);
  }
  if (s.state == UpdateState::ready || s.state == UpdateState::installing) return status_of(s);
  if (s.state == UpdateState::downloading) {
    if (manual) s.manual = true;
    return status_of(s);
  }
  if (!should_check(s.file, in_.disabled, manual, in_.clock(), version_)) return status_of(s);
  s.checking = true;
  s.manual = manual;
  s.state = UpdateState::checking;
  s.failure.reset();
  s.offer.reset();
  s.progress.reset();
  emit_status(s);
  lock.unlock();

  // Runs without the lock, so status and settings stay usable during the call, while `checking`
  // makes other callers of check wait for this result.
  auto found = source->check(version_);

  lock.lock();
  const stats::LocalTime now2 = in_.clock();
  std::optional<ReleaseOffer> start;
  if (!found) {
    const UpdateFailure f = found.error();
    if (f != UpdateFailure::offline && f != UpdateFailure::io) s.file.checked_at = now2;
    s.state = UpdateState::failed;
    s.failure = f;
    warn(fmt::format("update: check failed ({})", failure_name(f)));
  } else if (!*found || !is_newer(version_, (*found)->version)) {
    s.file.checked_at = now2;
    s.file.last_found.reset();
    s.state = UpdateState::none;
    warn("update: up to date");
  } else {
    const ReleaseOffer& offer = **found;
    s.file.checked_at = now2;
    auto refuse = [&](UpdateFailure f) {
      s.state = UpdateState::failed;
      s.failure = f;
      warn(fmt::format("update: {} refused ({})", offer.version_text, failure_name(f)));
    };
    const bool flavour_ok = flavour_matches(offer.url, in_.flavour);
    // Read only now, because automatic checks may have been turned off, or a manual caller may
    // have joined, while the lock was free.
    const bool may_download = s.manual || (s.file.auto_ && s.file.note_seen);
    if (!packs::url_allowed(offer.url, source->endpoint())) {
      refuse(UpdateFailure::bad_manifest);
    } else if (!flavour_ok) {
      refuse(UpdateFailure::wrong_flavour);
    } else if (!may_download) {
      s.state = UpdateState::idle;
      warn("update: automatic checks turned off during the check: not downloading");
    } else {
      s.file.last_found = offer.version_text;
      s.state = UpdateState::downloading;
      s.offer = UpdateOffer{offer.version_text, std::nullopt, offer.pub_date};
      s.progress = UpdateProgress{0, std::nullopt};
      s.cancel = std::make_shared<std::atomic<bool>>(false);
      s.last_progress_event.reset();
      warn(fmt::format("update: {} found, downloading", offer.version_text));
      start = offer;
    }
  }
  s.checking = false;
  save(s);
  emit_status(s);
  // Fixed before the thread starts, so the answer says downloading even if the download ends
  // before this returns.
  UpdateStatus answer = status_of(s);
  net::CancelFlag cancel = s.cancel;
  lock.unlock();
  check_done_.notify_all();
  if (start) {
    join_download();  // the previous download thread has ended by now
    std::lock_guard tl(thread_mutex_);
    try {
      // Assigning over a joinable std::thread ends the program, hence the join above, made without
      // `mutex_` because download_task needs it to finish. `self` keeps the service alive while
      // the task runs.
      download_ = std::thread([self = shared_from_this(), source, offer = std::move(*start), cancel]() mutable {
        self->download_task(std::move(source), std::move(offer), std::move(cancel));
      });
    } catch (const std::system_error&) {
      std::lock_guard again(mutex_);
      state_.state = UpdateState::failed;
      state_.failure = UpdateFailure::download;
      state_.progress.reset();
      state_.file.last_found.reset();
      state_.manual = false;
      warn("update: download failed (download)");
      save(state_);
      emit_status(state_);
      answer = status_of(state_);
    }
  }
  return answer;
}

void UpdateService::on_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  std::lock_guard lock(mutex_);
  // Each report updates the state, but events are sent at least 250 ms apart; the first goes out
  // at once, as check cleared last_progress_event.
  state_.progress = UpdateProgress{downloaded, total};
  const auto now = std::chrono::steady_clock::now();
  if (state_.last_progress_event && now - *state_.last_progress_event < kProgressGap) return;
  state_.last_progress_event = now;
  emit_status(state_);
}

void UpdateService::download_task(UpdateSourcePtr source, ReleaseOffer offer, net::CancelFlag cancel) {
  auto got = source->download(
      offer, [this](std::uint64_t d, std::optional<std::uint64_t> t) { on_progress(d, t); }, cancel);
  std::lock_guard lock(mutex_);
  State& s = state_;
  // Tested before the result, so a cancel wins even over a finished download. last_found is kept,
  // unlike after a failure, so a check is due as soon as automatic checks are on again.
  if (cancel->load()) {
    s.state = UpdateState::idle;
    s.offer.reset();
    s.progress.reset();
    s.manual = false;
    warn("update: download cancelled");
  } else if (!got) {
    s.state = UpdateState::failed;
    s.failure = got.error();
    s.progress.reset();
    s.file.last_found.reset();
    warn(fmt::format("update: download failed ({})", failure_name(got.error())));
  } else {
    // The edition was first judged by the URL; the name inside the signature has to agree too, and
    // a signature without a name is refused.
    auto name = signed_file_name(offer.signature);
    if (!name || !name->starts_with(installer_prefix(in_.flavour))) {
      s.state = UpdateState::failed;
      s.failure = UpdateFailure::wrong_flavour;
      s.progress.reset();
      s.file.last_found.reset();
      warn(fmt::format("update: {} refused ({})", offer.version_text, failure_name(UpdateFailure::wrong_flavour)));
    } else {
      s.state = UpdateState::ready;
      s.package = std::move(*got);
      if (s.offer && offer.notes) s.offer->notes = first_chars(*offer.notes, kNotesMax);
      warn(fmt::format("update: {} ready", offer.version_text));
    }
  }
  s.manual = false;
  save(s);
  emit_status(s);
}

std::optional<std::string> UpdateService::take_ready(std::optional<std::string> reopen) {
  std::lock_guard lock(mutex_);
  State& s = state_;
  if (s.state != UpdateState::ready || !s.package || !s.offer) return std::nullopt;
  std::string package = std::move(*s.package);
  s.package.reset();
  // Saved before the installer runs, so the note is on disk if the program ends after that;
  // put_back_ready removes it when the start fails.
  s.file.restart = RestartNote{in_.version, s.offer->version, std::move(reopen)};
  s.state = UpdateState::installing;
  s.failure.reset();
  save(s);
  emit_status(s);
  return package;
}

UpdateStatus UpdateService::put_back_ready(std::string package) {
  std::lock_guard lock(mutex_);
  State& s = state_;
  s.file.restart.reset();
  // The verified bytes stay for another try.
  s.package = std::move(package);
  s.state = UpdateState::ready;
  s.failure = UpdateFailure::install;
  save(s);
  emit_status(s);
  warn("update: the installer didn't start");
  return status_of(s);
}

InstallOutcome UpdateService::install(std::optional<std::string> reopen, bool busy, const InstallSteps& steps) {
  using K = InstallOutcome::Kind;
  const UpdateStatus now = status();
  if (busy || now.state != UpdateState::ready) return InstallOutcome{K::NotStarted, now.state == UpdateState::ready, {}};
  // The lock was free since status(), so take_ready tests the state again: of two callers at once,
  // one gets the package.
  auto package = take_ready(std::move(reopen));
  if (!package) return InstallOutcome{K::NotStarted, false, {}};
  if (steps.close_project) steps.close_project();
  if (steps.save_window) steps.save_window();
  const bool started = steps.run_installer && steps.run_installer(*package);
  if (started) return InstallOutcome{K::Launched, false, {}};
  // A hand-over leaves the state installing and the restart note saved; only a plain failure to
  // start, or a missing run_installer, puts the package back for another try.
  if (steps.handed_over && steps.handed_over()) return InstallOutcome{K::HandingOver, false, {}};
  return InstallOutcome{K::Status, false, put_back_ready(std::move(*package))};
}

}  // namespace zazuv::update
