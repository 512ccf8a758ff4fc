#pragma once
// Problem reports: the details the program would send (with a
// per-installation id kept in report.json), the checks on the writer's
// draft, the report body, and its post to the report server.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "core/update/build_flavour.hpp"

namespace zazuv::report {

enum class ReportOs : std::uint8_t { windows, macos, linux_, android };
constexpr auto json_enum(std::type_identity<ReportOs>) {
  return json::enumeration<ReportOs>("ReportOs", "windows", "macos", "linux", "android");
}

struct ReportDetails {
  std::string version;
  update::BuildFlavour edition = update::kBuildFlavour;
  ReportOs os = ReportOs::linux_;
  std::string os_version;
  std::string arch;
  std::string install_id;
  std::optional<std::string> crash_log;
  bool operator==(const ReportDetails&) const = default;
};
constexpr auto json_record(std::type_identity<ReportDetails>) {
  using D = ReportDetails;
  return json::record<D>("ReportDetails", json::field("version", &D::version), json::field("edition", &D::edition),
                         json::field("os", &D::os), json::field("os_version", &D::os_version),
                         json::field("arch", &D::arch), json::field("install_id", &D::install_id),
                         json::field("crash_log", &D::crash_log).omit_absent());
}

struct ReportScreenshot {
  std::string media_type;
  std::string data;
  bool operator==(const ReportScreenshot&) const = default;
};
constexpr auto json_record(std::type_identity<ReportScreenshot>) {
  using S = ReportScreenshot;
  return json::record<S>("ReportScreenshot", json::field("media_type", &S::media_type),
                         json::field("data", &S::data));
}

struct ReportDraft {
  std::string story;
  std::optional<std::string> email;
  std::optional<ReportScreenshot> screenshot;
  bool no_ai = false;
  std::string locale;
  std::optional<std::string> window;
  std::vector<std::string> recent_errors;
  std::optional<std::vector<std::string>> sync_states;
  std::optional<std::string> crash_log;
  bool operator==(const ReportDraft&) const = default;
};
constexpr auto json_record(std::type_identity<ReportDraft>) {
  using R = ReportDraft;
  return json::record<R>("ReportDraft", json::field("story", &R::story), json::field("email", &R::email),
                         json::field("screenshot", &R::screenshot), json::field("no_ai", &R::no_ai),
                         json::field("locale", &R::locale), json::field("window", &R::window),
                         json::field("recent_errors", &R::recent_errors),
                         json::field("sync_states", &R::sync_states).defaulted(),
                         json::field("crash_log", &R::crash_log).defaulted());
}

enum class ReportFailure : std::uint8_t { offline, rate, rejected, unavailable };
constexpr auto json_enum(std::type_identity<ReportFailure>) {
  return json::enumeration<ReportFailure>("ReportFailure", "offline", "rate", "rejected", "unavailable");
}

struct ReportResult {
  struct Sent {
    std::string id;
    bool operator==(const Sent&) const = default;
  };
  struct Failed {
    ReportFailure failure = ReportFailure::offline;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Sent, Failed> value;
  bool operator==(const ReportResult&) const = default;
};
constexpr auto json_record(std::type_identity<ReportResult::Sent>) {
  return json::record<ReportResult::Sent>("ReportResult::Sent", json::field("id", &ReportResult::Sent::id));
}
constexpr auto json_record(std::type_identity<ReportResult::Failed>) {
  return json::record<ReportResult::Failed>("ReportResult::Failed",
                                            json::field("failure", &ReportResult::Failed::failure));
}
constexpr auto json_tagged(std::type_identity<ReportResult>) {
  return json::tagged<ReportResult>("ReportResult", &ReportResult::value, "sent", "failed");
}

inline constexpr std::string_view kReportFileName = "report.json";

// A valid install id: 36 characters, "-" at 8, 13, 18 and 23, hex elsewhere.
bool valid_install_id(std::string_view id);
// A random version-4 UUID in lower-case hex.
std::string new_install_id();
// The id kept in <folder>/report.json, made and stored when there is none
// (a store that fails still gives the new id).
std::string install_id(const std::filesystem::path& folder);

// The running system's kernel version as "major.minor.patch".
std::string os_version();
ReportDetails collect_details(const std::filesystem::path& folder, std::string_view version);

// Checks the draft; the body to post, keys in byte order, or
// CoreError::Invalid with the reason.
Result<json::Value> build_payload(const ReportDraft& draft, const ReportDetails& details);

ReportResult result_from_response(long status, std::string_view body);

// The report server's address: a setting of the build.
std::string endpoint_url();

struct PostOptions {
  std::string key;         // the report access key, sent in X-Zazuv-Report-Key
  std::string version;     // for the user agent
};
// Posts the body (compact JSON); every network or server trouble is a
// failed result, never an error.
ReportResult post_report(std::string_view url, const json::Value& body, const PostOptions& options);

}  // namespace zazuv::report
