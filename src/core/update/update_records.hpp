/*
 * Plain value types that carry the updater's state between disk, service and interface.
 * UpdateService keeps an UpdateFile as the part that lasts across starts, and builds a fresh
 * UpdateStatus from its state for its answers and events. UpdateFile goes through its own reader
 * and writer, which also keep unknown keys; the other structs each have a json_record beside them
 * that maps members to JSON names, so a new member has to be added there too.
 */
#pragma once
// The self-update's records: update.json (UpdateFile, with the restart note
// an installation leaves for the next start), and what the interface sees
// (UpdateStatus and its parts, UpdateRestart, the settings patch).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "core/stats/local_time.hpp"
#include "core/update/build_flavour.hpp"

namespace zazuv::update {

// A check passes through checking to none, failed, downloading or back to idle; a download ends in
// ready, failed or, when cancelled, idle. Disabled is set at construction, and check() does not
// leave it.
enum class UpdateState : std::uint8_t { disabled, idle, checking, none, downloading, ready, installing, failed };
// The texts follow the enumerators' order, so a new value needs its text at the same place.
constexpr auto json_enum(std::type_identity<UpdateState>) {
  return json::enumeration<UpdateState>("UpdateState", "disabled", "idle", "checking", "none", "downloading", "ready",
                                        "installing", "failed");
}

// After a failed check, offline and io leave the last check time as it was, so they do not start a
// new daily wait; the other failures count as a check made.
enum class UpdateFailure : std::uint8_t { offline, server, bad_manifest, bad_signature, wrong_flavour, download, install, io };
constexpr auto json_enum(std::type_identity<UpdateFailure>) {
  return json::enumeration<UpdateFailure>("UpdateFailure", "offline", "server", "bad_manifest", "bad_signature",
                                          "wrong_flavour", "download", "install", "io");
}
// Its name, as in logs and the status.
std::string_view failure_name(UpdateFailure f);

enum class UpdateDisabledReason : std::uint8_t { profile, debug, platform };
constexpr auto json_enum(std::type_identity<UpdateDisabledReason>) {
  return json::enumeration<UpdateDisabledReason>("UpdateDisabledReason", "profile", "debug", "platform");
}

// Taken from the running version, not from a setting: a pre-release part, as in 1.2.0-beta, gives
// alpha.
enum class UpdateChannel : std::uint8_t { alpha, stable };
constexpr auto json_enum(std::type_identity<UpdateChannel>) {
  return json::enumeration<UpdateChannel>("UpdateChannel", "alpha", "stable");
}

// Saved before the installer runs; when it is taken out again, `to` is compared with the running
// version to tell whether the update took.
struct RestartNote {
  std::string from;
  std::string to;
  std::optional<std::string> reopen;
  bool operator==(const RestartNote&) const = default;
};
constexpr auto json_record(std::type_identity<RestartNote>) {
  return json::record<RestartNote>("RestartNote", json::field("from", &RestartNote::from),
                                   json::field("to", &RestartNote::to), json::field("reopen", &RestartNote::reopen));
}

// update.json. Keys this build does not know are kept and written back.
struct UpdateFile {
  // On by default, but automatic checks also need note_seen, so a fresh file allows none until
  // that is true as well.
  bool auto_ = true;
  bool note_seen = false;
  std::optional<stats::LocalTime> checked_at;  // UTC
  // The version whose download last began. While it is newer than the running one, an automatic
  // check is due without the daily wait; a failed download clears it, so that the wait applies
  // again.
  std::optional<std::string> last_found;
  std::optional<RestartNote> restart;
  std::map<std::string, json::Value> other;
  bool operator==(const UpdateFile&) const = default;
};

// The file's JSON object; an error text when it is not one of this shape.
std::optional<UpdateFile> read_update_file(std::string_view text, std::string* error = nullptr);
// Two-space indented JSON and a final line feed.
std::string write_update_file(const UpdateFile& file);
// RFC 3339 in UTC with "+00:00", a fraction of 3, 6 or 9 digits only when
// it is not zero.
std::string utc_text(const stats::LocalTime& t);

struct UpdateSettings {
  bool auto_ = true;
  bool note_seen = false;
  bool operator==(const UpdateSettings&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateSettings>) {
  return json::record<UpdateSettings>("UpdateSettings", json::field("auto", &UpdateSettings::auto_),
                                      json::field("note_seen", &UpdateSettings::note_seen));
}

// An empty member leaves that setting as it is, which differs from setting it to false.
struct UpdateSettingsPatch {
  std::optional<bool> auto_;
  std::optional<bool> note_seen;
  bool operator==(const UpdateSettingsPatch&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateSettingsPatch>) {
  return json::record<UpdateSettingsPatch>("UpdateSettingsPatch",
                                           json::field("auto", &UpdateSettingsPatch::auto_).defaulted(),
                                           json::field("note_seen", &UpdateSettingsPatch::note_seen).defaulted());
}

struct UpdateOffer {
  std::string version;
  // Empty while the download runs; filled, cut to 2,000 characters, when the package is ready.
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool operator==(const UpdateOffer&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateOffer>) {
  return json::record<UpdateOffer>("UpdateOffer", json::field("version", &UpdateOffer::version),
                                   json::field("notes", &UpdateOffer::notes),
                                   json::field("pub_date", &UpdateOffer::pub_date));
}

struct UpdateProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  bool operator==(const UpdateProgress&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateProgress>) {
  return json::record<UpdateProgress>("UpdateProgress", json::field("downloaded", &UpdateProgress::downloaded),
                                      json::field("total", &UpdateProgress::total));
}

struct UpdateStatus {
  std::string version;
  UpdateChannel channel = UpdateChannel::stable;
  BuildFlavour flavour = kBuildFlavour;
  UpdateSettings settings;
  UpdateState state = UpdateState::idle;
  std::optional<UpdateDisabledReason> disabled;
  std::optional<std::string> checked_at;
  std::optional<UpdateOffer> offer;
  std::optional<UpdateProgress> progress;
  // Not tied to the failed state: when an installer does not start, the state goes back to ready
  // with this set to install.
  std::optional<UpdateFailure> failure;
  bool operator==(const UpdateStatus&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateStatus>) {
  using S = UpdateStatus;
  return json::record<S>("UpdateStatus", json::field("version", &S::version), json::field("channel", &S::channel),
                         json::field("flavour", &S::flavour), json::field("settings", &S::settings),
                         json::field("state", &S::state), json::field("disabled", &S::disabled),
                         json::field("checked_at", &S::checked_at), json::field("offer", &S::offer),
                         json::field("progress", &S::progress), json::field("failure", &S::failure));
}

struct UpdateRestart {
  std::string from;
  std::string to;
  // True when the running version equals `to`; a `to` that does not parse gives false.
  bool ok = false;
  std::optional<std::string> reopen;
  bool operator==(const UpdateRestart&) const = default;
};
constexpr auto json_record(std::type_identity<UpdateRestart>) {
  return json::record<UpdateRestart>("UpdateRestart", json::field("from", &UpdateRestart::from),
                                     json::field("to", &UpdateRestart::to), json::field("ok", &UpdateRestart::ok),
                                     json::field("reopen", &UpdateRestart::reopen));
}

}  // namespace zazuv::update
