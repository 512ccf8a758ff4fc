// Getting a pack onto the machine: the download from the manifest on its own
// thread, the import of a signed file, and the one installing step both end
// in.
#include <set>
#include <thread>

#include "base/json/parse.hpp"
#include "base/unicode.hpp"
#include "core/net/clip_url.hpp"
#include "core/net/service_settings.hpp"
#include "core/packs/pack_service.hpp"

namespace zazuv::packs {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 524'288;
constexpr std::size_t kPieceBytes = 32'768;
// The least time between two progress notices for one pack.
constexpr auto kProgressGap = std::chrono::milliseconds(250);


// Failures to reach the server count as offline, a bad address among them; whatever else goes
// wrong in a transfer counts as a failed download.
PackFailure map_http_error(const net::Error& e) {
  switch (e.kind) {
    case net::ErrorKind::resolve:
    case net::ErrorKind::connect:
    case net::ErrorKind::timeout:
    case net::ErrorKind::tls:
    case net::ErrorKind::bad_url: return PackFailure::offline;
    default: return PackFailure::download;
  }
}

// Settings shared by the manifest and archive requests. The total limit of 600 seconds covers a
// whole transfer, so an archive that takes longer than ten minutes fails.
net::Transfer base_transfer(std::string url) {
  net::Transfer t;
  t.request.url = std::move(url);
  t.user_agent = "zazuv-packs";
  t.limits.connect = std::chrono::seconds(20);
  t.limits.tcp_keepalive = std::chrono::seconds(30);
  t.limits.total = std::chrono::seconds(600);
  return t;
}

// The pack source that works over net::perform. It holds only the manifest's address; archive
// addresses come from the manifest and are checked by run_download before they reach download.
class HttpPackSource final : public PackSource {
 public:
  explicit HttpPackSource(std::string url) : url_(std::move(url)) {}

  std::expected<std::map<std::string, PackManifestEntry>, PackFailure> fetch_manifest(
      const net::CancelFlag& cancel) override {
    auto t = base_transfer(url_);
    t.cancel = cancel;
    std::string body;
    t.limits.chunk_size = kPieceBytes;
    // A longer body is cut at the cap and then fails to parse.
    t.on_chunk = [&body](std::string_view piece) {
      // The body never grows past the cap, so this subtraction cannot wrap. With 524,000 bytes
      // held, room is 288: a piece of 32,768 gives its first 288 bytes and the callback then stops
      // the transfer.
      const auto room = kMaxManifestBytes - body.size();
      body.append(piece.substr(0, std::min<std::size_t>(room, piece.size())));
      return body.size() < kMaxManifestBytes;
    };
    auto head = net::perform(std::move(t));
    // Stopping from the callback comes back as an error. It is expected when the body is full, and
    // only then is it let through to the status check.
    const bool cut = !head && head.error().kind == net::ErrorKind::stopped && body.size() >= kMaxManifestBytes;
    if (!head && !cut) return std::unexpected(map_http_error(head.error()));
    // The status decides first, also for an answer cut at the cap.
    const long status = head ? head->status : head.error().status;
    if (status < 200 || status > 299) return std::unexpected(PackFailure::server);
    return parse_manifest(body);
  }

  std::expected<std::string, PackFailure> download(const std::string& url, const ProgressReporter& report,
                                                   const net::CancelFlag& cancel) override {
    auto t = base_transfer(url);
    t.limits.chunk_size = kPieceBytes;
    t.limits.max_body = kMaxArchiveBytes;
    t.cancel = cancel;
    std::string body;
    std::optional<std::uint64_t> announced;
    long status = 0;
    // Returning false ends the transfer before its body is read. The status is stored first
    // because perform then reports only an error.
    t.on_head = [&](const net::ResponseHead& h) {
      status = h.status;
      if (h.status < 200 || h.status > 299) return false;
      announced = h.content_length;
      // The announced length is the server's word, so the reservation is held to the archive cap.
      body.reserve(static_cast<std::size_t>(std::min(announced.value_or(0), kMaxArchiveBytes)));
      return true;
    };
    t.on_chunk = [&](std::string_view piece) {
      // Counts the bytes that really arrive, whatever length was announced, and refuses a piece
      // that would cross the cap instead of keeping part of it.
      if (body.size() + piece.size() > kMaxArchiveBytes) return false;
      body.append(piece);
      report(body.size(), announced.has_value(), announced.value_or(0));
      return true;
    };
    auto head = net::perform(std::move(t));
    // Must come before the look at head: a 404 makes on_head stop the transfer, and its error
    // would otherwise be mapped to a download failure instead of a server one. A status of 0 means
    // no response head arrived.
    if (status != 0 && (status < 200 || status > 299)) return std::unexpected(PackFailure::server);
    if (!head) return std::unexpected(map_http_error(head.error()));
    // A cancel that came too late to stop the transfer still discards its result.
    if (cancel && cancel->load()) return std::unexpected(PackFailure::download);
    // Catches a body shorter or longer than announced; without an announced length there is
    // nothing to compare.
    if (announced && *announced != body.size()) return std::unexpected(PackFailure::download);
    return body;
  }

  std::string manifest_url() const override { return url_; }

 private:
  std::string url_;
};

// The last path segment of a parsed address.
std::string last_segment(const std::string& path) {
  // "/packs/a.zip" gives "a.zip", and a path ending in a slash gives an empty name.
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Works on the parsed tree before the typed read, since repeats and unknown packs can no longer be
// told apart in the finished map. A root that is not an object goes straight to the record reader.
std::expected<std::map<std::string, PackManifestEntry>, PackFailure> parse_manifest(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(PackFailure::bad_manifest);
  // The pack map must not repeat a pack: a map would silently keep one.
  // Entries of packs this program does not know are dropped unread, so a
  // server that offers newer packs in another shape breaks no older program.
  if (root->is_object()) {
    for (json::Member& top : root->as_object()) {
      if (top.key != "packs" || !top.value.is_object()) continue;
      json::Value::Object& packs = top.value.as_object();
      {
        // The set holds views into the members' keys, so its scope ends before erase_if moves or
        // destroys them. Repeats are looked for before unknown packs are dropped, so even an
        // unknown pack listed twice spoils the manifest.
        std::set<std::string_view> keys;
        for (const auto& m : packs)
          if (!keys.insert(m.key).second) return std::unexpected(PackFailure::bad_manifest);
      }
      std::erase_if(packs, [](const json::Member& m) { return !json::enum_from_text<PackId>(m.key).has_value(); });
    }
  }
  auto manifest = json::read<PackManifest>(*root);
  if (!manifest) return std::unexpected(PackFailure::bad_manifest);
  return std::move(manifest->packs);
}

SourcePtr http_source(std::string url) { return std::make_shared<HttpPackSource>(std::move(url)); }

std::string manifest_url() { return net::service_settings().packs_manifest; }

// Marks the pack as downloading under the lock, then starts run_download on another thread or
// through the spawner. That mark allows one download per pack: a second call changes nothing and
// returns the current status.
PacksStatus start_download(const ServicePtr& s, PackId id, SourcePtr source) {
  auto lock = lock_state(*s);
  auto& rt = s->state.runtime[index_of(id)];
  if (rt.state == PackState::downloading) return build_status(s->state);
  // Each download gets a flag of its own, shared by the runtime entry and the job, so cancelling
  // one run cannot stop a later one.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  rt.state = PackState::downloading;
  rt.failure.reset();
  rt.progress = PackProgress{0, std::nullopt};
  // With no earlier notice on record, the first progress report is sent at once.
  rt.last_emit.reset();
  rt.cancel = flag;
  notify_changed(*s, s->state);
  auto out = build_status(s->state);
  // The lock must be released before the job is handed over: a spawner may run it on this very
  // thread, and run_download and fail_download both take the state lock.
  lock.unlock();
  // The job holds the service and the source by shared pointer, which keeps them alive for a
  // detached thread after the caller has let go.
  auto job = [s, id, source = std::move(source), flag] { run_download(s, id, source, flag); };
  bool started = false;
  if (s->spawner()) {
    started = s->spawner()(job);
  } else {
    try {
      // Creating a thread throws when the system has none to give; started then stays false and
      // the downloading mark is taken back below.
      std::thread(job).detach();
      started = true;
    } catch (const std::exception&) {
    }
  }
  if (!started) fail_download(*s, id, PackFailure::download, false);
  return out;
}

// Stores each report but limits the notices: reports at 0, 100 and 250 ms cause notices for the
// first and the third.
void report_progress(PackService& s, PackId id, std::uint64_t so_far, bool has_total, std::uint64_t total) {
  auto lock = lock_state(s);
  auto& rt = s.state.runtime[index_of(id)];
  // A report that arrives after the download has ended must not bring its progress back.
  if (rt.state != PackState::downloading) return;
  // When the server gives no length, the size from the manifest stands in as the total.
  rt.progress = PackProgress{so_far, has_total ? std::optional(total) : rt.download_bytes};
  const auto now = s.now();
  if (rt.last_emit && now - *rt.last_emit < kProgressGap) return;
  rt.last_emit = now;
  notify_changed(s, s.state);
}

// Ends a download that did not install. A pack installed earlier remains installed, with the
// failure shown beside it; otherwise the state becomes failed, or not_installed after a cancel.
// Cancelling is the user's choice, so it leaves no failure.
void fail_download(PackService& s, PackId id, PackFailure failure, bool cancelled) {
  auto lock = lock_state(s);
  auto& rt = s.state.runtime[index_of(id)];
  if (s.state.file.installed.contains(id)) rt.state = PackState::installed;
  else rt.state = cancelled ? PackState::not_installed : PackState::failed;
  rt.failure = cancelled ? std::nullopt : std::optional(failure);
  rt.progress.reset();
  notify_changed(s, s.state);
}

// The body of a download job: manifest, entry checks, transfer, signature, archive check, install.
// Each step that fails ends in fail_download, which takes the pack out of the downloading state; a
// new early return must do the same or the pack can never be downloaded again.
void run_download(const ServicePtr& sp, PackId id, const SourcePtr& source, const net::CancelFlag& cancel) {
  PackService& s = *sp;
  auto cancelled = [&] { return cancel->load(); };
  auto manifest = source->fetch_manifest(cancel);
  if (!manifest) return fail_download(s, id, manifest.error(), cancelled());
  auto it = manifest->find(std::string(id_text(id)));
  if (it == manifest->end()) return fail_download(s, id, PackFailure::bad_manifest, cancelled());
  const PackManifestEntry& entry = it->second;
  const std::string url = unicode::trim_white_space(entry.url);
  const std::string version = unicode::trim_white_space(entry.version);
  auto parsed = net::parse_url(url);
  // The entry is judged whole before any archive byte is requested. The file name is taken from
  // the parsed path, so a ".zip" in the query does not count, and an address that does not parse
  // stops the chain before its path is read.
  const bool usable = parsed && url_allowed(url, source->manifest_url()) &&
                      last_segment(parsed->path).starts_with(file_prefix(id)) &&
                      last_segment(parsed->path).ends_with(".zip") && !version.empty() &&
                      version_at_least(version, lowest_version(id)) && !unicode::trim_white_space(entry.signature).empty();
  if (!usable) return fail_download(s, id, PackFailure::bad_manifest, cancelled());
  {
    auto lock = lock_state(s);
    auto& rt = s.state.runtime[index_of(id)];
    // The manifest's size feeds only the progress display; the transfer has its own cap and length
    // check.
    rt.download_bytes = entry.bytes;
    rt.progress = PackProgress{0, entry.bytes};
    rt.available_version = version;
    notify_changed(s, s.state);
  }
  auto bytes = source->download(
      url, [&](std::uint64_t so_far, bool has_total, std::uint64_t total) {
        report_progress(s, id, so_far, has_total, total);
      },
      cancel);
  if (!bytes) return fail_download(s, id, bytes.error(), cancelled());
  if (cancelled()) return fail_download(s, id, PackFailure::download, true);
  // The signature is checked before the archive is opened, so unsigned bytes never reach the ZIP
  // reader. The version that gets installed is the one this check returns, not the manifest's
  // text.
  auto signed_version = verify_signature(s.pubkey(), entry.signature, *bytes, id, version);
  if (!signed_version) return fail_download(s, id, PackFailure::bad_signature, false);
  if (!validate_archive(id, *bytes)) return fail_download(s, id, PackFailure::invalid_pack, false);
  if (auto r = install(s, id, *signed_version, *bytes, &cancel); !r)
    return fail_download(s, id, r.error(), cancelled());
}

// The last step of both ways in; the caller must have verified the archive already. A null cancel
// marks an import. Hashing and indexing run before the lock is taken, so that other calls are not
// held up by them.
std::expected<void, PackFailure> install(PackService& s, PackId id, const std::string& version,
                                         std::string_view archive, const net::CancelFlag* cancel) {
  const std::string digest = blake3_hex(archive);
  const std::string when = rfc3339_utc(s.now());
  // A thesaurus gets its index now, from the archive just verified, so that
  // its first look-up need not parse the pack; one that fails here is made
  // at that look-up instead.
  std::optional<std::string> index;
  if (thesaurus_language(id)) {
    if (auto made = make_thesaurus_index(archive, digest)) index = std::move(*made);
  }
  auto lock = lock_state(s);
  // The last look at the flag: a cancel after this point does not stop the install.
  if (cancel && *cancel && (*cancel)->load()) return std::unexpected(PackFailure::download);
  // An import checked for a download before it read and verified; one may
  // have started since. Installing now would show the pack installed while
  // that download runs on, out of reach of pack_cancel and pack_remove.
  if (!cancel && s.state.runtime[index_of(id)].state == PackState::downloading)
    return std::unexpected(PackFailure::download);
  if (!s.files().create_dir_all(s.folder())) return std::unexpected(PackFailure::io);
  // The archive is written before its record changes, so a failed write leaves the old record in
  // place. The index is optional, and its failure is ignored.
  if (!s.files().write_atomic(archive_path(s, id), archive)) return std::unexpected(PackFailure::io);
  if (index && index->size() <= thesaurus::kMaxIndexBytes) (void)s.files().write_atomic(index_path(s, id), *index);
  // Drops the loaded index of the replaced archive. It happens under the same lock as the record's
  // change, so a look-up cannot see the new record paired with the old generation.
  invalidate_thesaurus(s, id);
  s.state.file.installed[id] = InstalledPackMeta{version, archive.size(), digest, when};
  auto& rt = s.state.runtime[index_of(id)];
  rt.state = PackState::installed;
  rt.failure.reset();
  rt.progress.reset();
  if (!save_state(s, s.state.file)) return std::unexpected(PackFailure::io);
  notify_changed(s, s.state);
  return {};
}

// Installs from local files by the same checks as a download, except that there is no manifest.
// The first check is an early refusal that spares reading a large file; install repeats it under
// its own lock.
Result<PacksStatus> import_pack(PackService& s, PackId id, const std::filesystem::path& archive_file,
                                const std::optional<std::filesystem::path>& signature_file) {
  {
    auto lock = lock_state(s);
    if (s.state.runtime[index_of(id)].state == PackState::downloading)
      return fail(CoreError::Invalid(std::string(kDownloadInProgress)));
  }
  auto bytes = s.files().read_capped(archive_file, kMaxArchiveBytes);
  if (!bytes) return fail(error::io_at_path(archive_file.string(), bytes.error()));
  // A capped read may hand back more than the cap, so the size is checked here as well.
  if (bytes->size() > kMaxArchiveBytes) return fail(CoreError::Invalid("pack file exceeds size limit"));
  // The suffix is appended, not swapped in: "pack.zip" is looked up beside "pack.zip.sig".
  const auto sig_path = signature_file ? *signature_file : std::filesystem::path(archive_file.string() + ".sig");
  auto sig = s.files().read_capped(sig_path, kMaxSignatureBytes);
  if (!sig) return fail(CoreError::Invalid("missing signature file (.sig) beside the pack"));
  // A longer file is taken only in part, and then fails to verify.
  if (sig->size() > kMaxSignatureBytes) sig->resize(kMaxSignatureBytes);
  if (!unicode::is_valid_utf8(*sig)) return fail(CoreError::Invalid("signature file is not valid UTF-8"));
  // No version is expected here, so the one the signature check returns becomes the installed
  // version.
  auto version = verify_signature(s.pubkey(), *sig, *bytes, id, std::nullopt);
  if (!version) return fail(CoreError::Invalid("pack signature could not be verified"));
  if (!validate_archive(id, *bytes)) return fail(CoreError::Invalid("pack archive is damaged or incompatible"));
  if (auto r = install(s, id, *version, *bytes, nullptr); !r) {
    // Without a cancel flag, install gives this failure only when a download began in the
    // meantime, hence the different text.
    if (r.error() == PackFailure::download) return fail(CoreError::Invalid(std::string(kDownloadInProgress)));
    return fail(CoreError::Invalid("could not save verified pack"));
  }
  return status(s);
}

}  // namespace zazuv::packs
