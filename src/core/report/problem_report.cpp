/*
 * Turns a problem report into a JSON body and posts it, then reduces whatever the server answers
 * to a sent or failed result. collect_details gathers what the machine can tell, including an id
 * that lives on disk between runs; build_payload checks the draft, joins it with those details and
 * leaves out what doesn't fit; post_report sends the body and hands the answer to
 * result_from_response. No state is held in memory between these calls, so a caller can show the
 * details first and post later.
 */
#include "core/report/problem_report.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/hash/hash_hex.hpp"
#include "base/json/parse.hpp"
#include "base/json/writer.hpp"
#include "base/os_random.hpp"
#include "base/unicode.hpp"
#include "core/assets/data_url.hpp"
#include "core/net/http.hpp"
#include "core/net/service_settings.hpp"
#include "core/report/crash_log.hpp"

namespace zazuv::report {

namespace {

// The limits use different units: the story is counted in code points, the email, the locale and
// the decoded screenshot in bytes, the code lists in entries.
constexpr std::size_t kStoryMax = 10'000;
constexpr std::size_t kEmailMax = 254;
constexpr std::size_t kScreenshotMax = 2'097'152;
constexpr std::size_t kListMax = 20;
constexpr std::size_t kLocaleMax = 20;
// report.json holds one short object; anything larger is no install file.
constexpr std::size_t kInstallFileMax = 4096;

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool lower_or_underscore(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }
bool lower_digit_or_underscore(char c) { return lower_or_underscore(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// "word:word", each word one or more of the allowed characters.
bool two_words(std::string_view s, bool (*allowed)(char)) {
  // The split is at the first colon. A second one lands in the right-hand word and fails there,
  // since neither predicate passed in this file allows ":", so "a:b:c" is refused.
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size()) return false;
  const std::string_view a = s.substr(0, colon);
  const std::string_view b = s.substr(colon + 1);
  return std::all_of(a.begin(), a.end(), allowed) && std::all_of(b.begin(), b.end(), allowed);
}

// Keeps the first 20 distinct codes in their given order. Entries that are too long, malformed or
// repeated are dropped silently and don't count towards the 20, so a bad code never fails the
// report.
std::vector<std::string> filter_codes(const std::vector<std::string>& in, bool (*allowed)(char), std::size_t max_bytes) {
  std::vector<std::string> kept;
  for (const std::string& s : in) {
    if (s.size() > max_bytes || !two_words(s, allowed)) continue;
    if (std::find(kept.begin(), kept.end(), s) != kept.end()) continue;
    kept.push_back(s);
    if (kept.size() == kListMax) break;
  }
  return kept;
}

// 2 to 5 digits, "x", 2 to 5 digits.
bool window_size(std::string_view s) {
  // For "1280x720" the parts are "1280" and "720". A second "x" stays in the height and fails the
  // digit test.
  const std::size_t x = s.find('x');
  if (x == std::string_view::npos) return false;
  const std::string_view w = s.substr(0, x);
  const std::string_view h = s.substr(x + 1);
  auto part = [](std::string_view p) { return p.size() >= 2 && p.size() <= 5 && std::all_of(p.begin(), p.end(), digit); };
  return part(w) && part(h);
}

bool email_ok(std::string_view e) {
  if (e.size() > kEmailMax) return false;
  const std::size_t at = e.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = e.substr(at + 1);
  // The search for a dot has to come first: it refuses an empty domain, on which front() and
  // back() would be undefined.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  // Decoded to code points so that white space outside ASCII is found too, which a test of single
  // bytes would miss.
  for (char32_t c : unicode::to_utf32(e)) {
    if (unicode::is_white_space(c)) return false;
  }
  return true;
}

// Characters outside the set are skipped, not replaced, so "en_US.UTF-8" becomes "enUSUTF-8". A
// locale with nothing left falls back to "en".
std::string reduced_locale(std::string_view locale) {
  std::string out;
  for (char c : locale) {
    if (out.size() == kLocaleMax) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '-') out += c;
  }
  return out.empty() ? std::string("en") : out;
}

json::Value string_list(const std::vector<std::string>& items) {
  json::Value a = json::Value::array();
  for (const std::string& s : items) a.push_back(s);
  return a;
}

}  // namespace

bool valid_install_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

std::string new_install_id() {
  unsigned char b[16] = {};
  os_random::fill(b);
  // Byte 6 supplies hex digits 12 and 13, so its high half becomes the "4" that opens the third
  // group: 0xFF turns into 0x4F. Byte 8 opens the fourth group, and its top two bits become 10,
  // giving a first digit of 8, 9, a or b. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  const std::string hex = hash::to_hex(b);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

std::string install_id(const std::filesystem::path& folder) {
  // The folder may be a shared temporary one: the file is read only when it
  // is a regular file of its own, and replaced, never written through.
  const DiskFileAccess disk;
  const std::filesystem::path file = folder / kReportFileName;
  // Each step must succeed for the stored id to be used. A missing or oversized file, broken JSON
  // or an id of the wrong shape all fall through to a new id, which then replaces the file.
  if (auto text = disk.read_regular(file, kInstallFileMax); text && text->size() <= kInstallFileMax) {
    if (auto v = json::parse(*text); v && v->is_object()) {
      if (const json::Value* id = v->find("install_id"); id && id->is_string() && valid_install_id(id->as_string())) {
        return id->as_string();
      }
    }
  }
  std::string id = new_install_id();
  json::Writer w;
  w.begin_object();
  w.key("install_id");
  w.string(id);
  w.end_object();
  // Failures are left alone: this call uses the new id anyway.
  if (disk.create_dir_all(folder)) (void)disk.write_atomic(file, w.str());
  return id;
}

std::string os_version() {
  struct utsname u{};
  if (uname(&u) != 0) return "0.0.0";
  // "6.1.0-18-amd64": the leading numbers.
  std::uint64_t parts[3] = {0, 0, 0};
  // A view into u.release, so it must not outlive u.
  std::string_view r(u.release);
  for (int i = 0; i < 3 && !r.empty(); ++i) {
    std::size_t n = 0;
    while (n < r.size() && digit(r[n])) ++n;
    if (n == 0) break;
    // Copied into a string because strtoull needs a terminating NUL, which a part of the view
    // lacks.
    parts[i] = std::strtoull(std::string(r.substr(0, n)).c_str(), nullptr, 10);
    r.remove_prefix(n);
    // Anything but a dot ends the version. "6.1.0-18-amd64" stops at the "-" with 6, 1 and 0,
    // while "6.8" ends early and its third part stays 0, giving "6.8.0".
    if (r.empty() || r.front() != '.') break;
    r.remove_prefix(1);
  }
  return fmt::format("{}.{}.{}", parts[0], parts[1], parts[2]);
}

// Can write to disk, as install_id stores a new id when none is found. The edition and os fields
// keep the defaults of ReportDetails.
ReportDetails collect_details(const std::filesystem::path& folder, std::string_view version) {
  ReportDetails d;
  d.version = std::string(version);
  d.os_version = os_version();
  d.arch = "x86_64";
  d.install_id = install_id(folder);
  d.crash_log = read_crash_log(folder);
  return d;
}

Result<json::Value> build_payload(const ReportDraft& draft, const ReportDetails& details) {
  const std::string story = unicode::trim_white_space(draft.story);
  if (story.empty()) return std::unexpected(CoreError::Invalid("the report is empty"));
  // Counted after trimming and in code points, so 10,000 two-byte letters pass although they take
  // 20,000 bytes.
  if (unicode::to_utf32(story).size() > kStoryMax) {
    return std::unexpected(CoreError::Invalid(fmt::format("the report is longer than {} characters", kStoryMax)));
  }
  std::optional<std::string> email;
  if (draft.email) {
    std::string e = unicode::trim_white_space(*draft.email);
    // A field of nothing but white space counts as no email, not as a wrong one.
    if (!e.empty()) {
      if (!email_ok(e)) return std::unexpected(CoreError::Invalid("that email address doesn't look right"));
      email = std::move(e);
    }
  }
  std::optional<json::Value> screenshot;
  if (draft.screenshot) {
    const ReportScreenshot& s = *draft.screenshot;
    if (s.media_type != "image/png" && s.media_type != "image/jpeg") {
      return std::unexpected(CoreError::Invalid("a screenshot must be a PNG or a JPEG"));
    }
    std::string data = unicode::trim_white_space(s.data);
    // Takes a whole data URL or bare base64. In "data:image/png;base64,..." the marker is at 15,
    // and skipping its 7 characters leaves the text from 22 on.
    if (const std::size_t at = data.find("base64,"); at != std::string::npos) data = data.substr(at + 7);
    auto bytes = assets::decode_data_url(data);
    if (!bytes) return std::unexpected(CoreError::Invalid("the screenshot isn't readable"));
    // The decoded bytes serve just for this check and the size; what is sent is the base64 text. A
    // picture at the limit of 2,097,152 bytes is 2,796,204 characters long in padded base64.
    if (bytes->size() > kScreenshotMax) return std::unexpected(CoreError::Invalid("the screenshot is larger than 2 MB"));
    json::Value shot = json::Value::object();
    shot.add("data", data);
    shot.add("type", s.media_type);
    screenshot = std::move(shot);
  }
  // Error codes are letters and underscores only, whereas sync states may also hold digits; their
  // length limits are 200 and 80 bytes.
  const auto errors = filter_codes(draft.recent_errors, lower_or_underscore, 200);
  const auto syncs = draft.sync_states ? filter_codes(*draft.sync_states, lower_digit_or_underscore, 80)
                                       : std::vector<std::string>{};
  // The log comes from the draft, not from details.crash_log, so collecting a log doesn't by
  // itself send it. Filtering it again here drops lines that aren't valid crash lines.
  const std::optional<std::string> crash = draft.crash_log ? recent_crash_lines(*draft.crash_log) : std::nullopt;

  // Keys in byte order, as the report server reads them.
  json::Value d = json::Value::object();
  // A new key has to be added at its place in the order. Capitals sort before small letters, and
  // "os" comes before "osVersion" because it is a prefix of it.
  d.add("arch", details.arch);
  if (crash) d.add("crashLog", *crash);
  d.add("edition", std::string(json::enum_text(details.edition)));
  d.add("installId", details.install_id);
  d.add("locale", reduced_locale(draft.locale));
  d.add("os", std::string(json::enum_text(details.os)));
  d.add("osVersion", details.os_version);
  if (!errors.empty()) d.add("recentErrors", string_list(errors));
  if (!syncs.empty()) d.add("syncStates", string_list(syncs));
  d.add("version", details.version);
  // A malformed window size is left out, unlike a malformed email, which fails the whole report.
  if (draft.window && window_size(*draft.window)) d.add("window", *draft.window);

  json::Value body = json::Value::object();
  body.add("details", std::move(d));
  if (email) body.add("email", *email);
  if (draft.no_ai) body.add("noAi", true);
  if (screenshot) body.add("screenshot", std::move(*screenshot));
  body.add("story", story);
  return body;
}

// Success needs both a 2xx status and a JSON object with a string "id". A 200 with an HTML page
// therefore counts as unavailable.
ReportResult result_from_response(long status, std::string_view body) {
  auto failed = [](ReportFailure f) { return ReportResult{ReportResult::Failed{f}}; };
  if (status >= 200 && status <= 299) {
    if (auto v = json::parse(body); v && v->is_object()) {
      if (const json::Value* id = v->find("id"); id && id->is_string()) return ReportResult{ReportResult::Sent{id->as_string()}};
    }
    return failed(ReportFailure::unavailable);
  }
  switch (status) {
    case 400: case 401: case 404: case 405: case 413: case 415:
      return failed(ReportFailure::rejected);
    case 429:
      return failed(ReportFailure::rate);
    default:
      // Also takes in redirects, which post_report doesn't follow, and server errors such as 500
      // or 503.
      return failed(ReportFailure::unavailable);
  }
}

std::string endpoint_url() { return net::service_settings().report_endpoint; }

ReportResult post_report(std::string_view url, const json::Value& body, const PostOptions& options) {
  json::Writer w;
  w.value(body);
  net::Transfer t;
  t.request.method = "POST";
  t.request.url = std::string(url);
  t.request.headers = {{"Content-Type", "application/json"}, {"X-Zazuv-Report-Key", options.key}};
  t.request.body = w.take();
  t.user_agent = fmt::format("zazuv/{} (report)", options.version);
  t.limits.connect = std::chrono::seconds(10);
  t.limits.total = std::chrono::seconds(45);
  // Limits the answer, not the report: 1,048,576 bytes.
  t.limits.max_body = 1 << 20;
  t.proxy = net::ProxyMode::system;
  // Following a redirect could carry the report and its key to an address other than the one
  // given.
  t.redirects.follow = false;
  auto r = net::collect(std::move(t));
  if (!r) {
    // An answer that came but could not be read whole counts as an empty body.
    if (r.error().status > 0) return result_from_response(r.error().status, "");
    return ReportResult{ReportResult::Failed{ReportFailure::offline}};
  }
  return result_from_response(r->head.status, r->body);
}

}  // namespace zazuv::report
