/*
 * Runs the provider side of the AI features on one shared AiService: settings, consent, keys,
 * model lists and the targets that requests are sent to. Operations load the settings file under
 * settings_lock, and those that change it keep the lock from load to save so that no change is
 * lost. What providers answer is cached per provider, each cache under its own mutex, and is
 * forgotten when a key or an address changes. Model facts come from these caches first, then from
 * the built-in catalog, then from defaults. Job flags and guards keep track of work in progress.
 */
#include "core/ai/service/ai_service.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "base/json/parse.hpp"
#include "base/unicode.hpp"
#include "core/ai/endpoints.hpp"
#include "core/ai/engine/classify.hpp"
#include "core/ai/engine/driver.hpp"
#include "core/ai/engine/reasoning.hpp"
#include "core/ai/signin_chatgpt.hpp"

// POSIX leaves this declaration to the program. The opener is given our environment, because
// xdg-open finds the desktop session and the browser through it.
extern char** environ;

namespace zazuv {
namespace jobs {

// Looks for a cancel that came before the job was registered and, if it is recent, hands out a
// flag that is already set. The remembered cancel is erased in either case, so it can stop one run
// at most.
CancelFlag register_job(JobRegistry& registry, std::uint32_t job) {
  std::lock_guard lock(registry.running_mutex);
  bool early = false;
  if (auto it = registry.early_cancels.find(job); it != registry.early_cancels.end()) {
    auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second);
    // The age is cut to whole seconds: 59.9 s counts as 59 and still cancels, 60.0 s does not. The
    // limit keeps an old cancel from stopping a later job that reuses the number.
    early = age.count() < 60;
    registry.early_cancels.erase(it);
  }
  CancelFlag flag = CancelFlag::create(early);
  // A job number registered again replaces the flag of the earlier run; the unregister overload
  // that takes a flag exists for this case.
  registry.running.insert_or_assign(job, flag);
  return flag;
}

// Sets the flag of a running job. For an unknown number it records the time instead, which
// register_job then looks up, so a cancel that overtakes its job is not lost.
void cancel(JobRegistry& registry, std::uint32_t job) {
  std::lock_guard lock(registry.running_mutex);
  if (auto it = registry.running.find(job); it != registry.running.end()) {
    it->second.set();
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // Cancels whose job never came are dropped here once they are 60 seconds old, by the same limit
  // as in register_job; otherwise the map would grow with each of them.
  std::erase_if(registry.early_cancels, [&](const auto& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.second).count() >= 60;
  });
  registry.early_cancels.insert_or_assign(job, now);
}

void unregister(JobRegistry& registry, std::uint32_t job) {
  std::lock_guard lock(registry.running_mutex);
  registry.running.erase(job);
}

// Removes the entry only while it still holds this flag. If the number has been registered again
// meanwhile, the end of the older run leaves the newer run's entry in place, and that run can
// still be cancelled.
void unregister(JobRegistry& registry, std::uint32_t job, const CancelFlag& flag) {
  std::lock_guard lock(registry.running_mutex);
  if (auto it = registry.running.find(job); it != registry.running.end() && it->second == flag)
    registry.running.erase(it);
}

// Takes the flag from the registry, so register_job has to come first; the destructor uses that
// flag to remove just the run it was made for.
JobGuard::JobGuard(JobRegistry& registry, std::uint32_t job) : registry_(&registry), job_(job) {
  std::lock_guard lock(registry.running_mutex);
  if (auto it = registry.running.find(job); it != registry.running.end()) flag_ = it->second;
}

JobGuard::~JobGuard() {
  if (flag_) unregister(*registry_, job_, *flag_);
  else unregister(*registry_, job_);
}

}  // namespace jobs

namespace service {
namespace {

using K = AiFailureKind;

// Opens addresses with xdg-open (the desktop's default browser). Without a
// desktop, xdg-open may run the browser itself and return only when it
// closes: an opener still running after a short while counts as opened (the
// sign-in must be listening while the browser comes back), and is reaped
// on a later call.
class XdgOpenBrowser final : public BrowserOpener {
 public:
  // Starts xdg-open and polls it every 10 ms for up to 3 seconds. An exit with status 0 in that
  // time is success, any other end is an error, and an opener still running then is put on the
  // list for reap_finished.
  std::expected<void, std::string> open(std::string_view url) override {
    reap_finished();
    std::string u(url);
    const char* argv[] = {"xdg-open", u.c_str(), nullptr};
    // The opener, and a browser it may run in the foreground, get neither
    // our standard input nor output: those may carry a line protocol (as in
    // zazuv-ipc) that their reads and messages would break.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The address is one argument and passes through no shell, so characters such as & need no
    // quoting. posix_spawnp returns its error number instead of setting errno, which is why rc
    // goes to strerror.
    int rc = posix_spawnp(&pid, "xdg-open", &files, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return std::unexpected(fmt::format("xdg-open could not start: {}", std::strerror(rc)));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, so the loop ends as soon as the
    // opener has exited and been reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        std::lock_guard lock(mutex_);
        running_.push_back(pid);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(std::string("xdg-open failed"));
    return {};
  }

 private:
  // Drops each process that has ended, and also those waitpid reports an error for, since there is
  // nothing left to wait for. Only a result of 0, still running, keeps an entry.
  void reap_finished() {
    std::lock_guard lock(mutex_);
    std::erase_if(running_, [](pid_t p) {
      int status = 0;
      return waitpid(p, &status, WNOHANG) != 0;
    });
  }

  std::mutex mutex_;  // guards running_
  std::vector<pid_t> running_;
};

std::mutex g_shared_mutex;  // guards g_shared
std::shared_ptr<AiService> g_shared;

// Reduces an error to one fixed word for log lines and failure details, so the error's own text,
// which may hold a path, does not get into them.
std::string_view error_word(const CoreError& e) {
  switch (e.kind()) {
    case CoreError::Kind::Invalid: return "invalid";
    case CoreError::Kind::Busy:
    case CoreError::Kind::BusyMessage: return "busy";
    case CoreError::Kind::Io:
    case CoreError::Kind::IoMessage: return "io";
    default: return "error";
  }
}

std::filesystem::path ai_folder(const std::filesystem::path& root) { return root / ".zazuv" / "ai"; }

// A keychain that cannot be read counts as having no key, so a status can still be given; the log
// line tells the two cases apart.
bool has_key(AiService& service, std::string_view entry, std::string_view name) {
  auto r = service.keys->read(entry);
  if (!r) {
    http::log_line(fmt::format("keychain read failed for {}: {}", name, error_word(r.error())));
    return false;
  }
  return r->has_value();
}

// Keeps a list sorted and free of duplicates; a value already there is not added again, but the
// list is sorted all the same.
template <class T>
void sorted_insert(std::vector<T>& list, T value) {
  if (std::ranges::find(list, value) == list.end()) list.push_back(value);
  std::ranges::sort(list);
}

// The characters with the Unicode White_Space property. The zero-width space U+200B does not have
// it and is not matched.
bool white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code points of UTF-8 text (bytes of a broken sequence count one each).
std::vector<std::pair<std::uint32_t, std::size_t>> code_points(std::string_view s) {
  std::vector<std::pair<std::uint32_t, std::size_t>> out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is read as single bytes, so the loop below never
    // reads past the end.
    if (i + len > s.size()) len = 1;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each further byte adds six bits. For the euro sign, E2 82 AC, the lead gives 0x2, then 0x82,
    // then 0x20AC.
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // The byte offset goes with the code point so that trim_key can cut the original text without
    // encoding it again.
    out.emplace_back(cp, i);
    i += len;
  }
  return out;
}

// Strips white space from both ends by code point, so a no-break space pasted along with a key
// goes too. Text of white space alone gives an empty string, which key_is_one_word then refuses.
std::string trim_key(std::string_view raw) {
  auto cps = code_points(raw);
  std::size_t b = 0, e = cps.size();
  while (b < e && white_space(cps[b].first)) ++b;
  while (e > b && white_space(cps[e - 1].first)) --e;
  if (b == e) return {};
  std::size_t from = cps[b].second;
  // The end is the offset of the first code point cut off, or the size when none is. For " ab "
  // the range of code points is 1 to 3, so bytes 1 and 2 remain.
  std::size_t to = e < cps.size() ? cps[e].second : raw.size();
  return std::string(raw.substr(from, to - from));
}

// The limit counts code points, not bytes. White space inside the key and control characters,
// including 0x7F to 0x9F, make it invalid, and so does an empty key.
bool key_is_one_word(std::string_view key, std::size_t limit) {
  auto cps = code_points(key);
  if (cps.empty() || cps.size() > limit) return false;
  for (auto [c, at] : cps)
    if (white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  return true;
}

std::vector<CustomModelRef> custom_refs(const AiFile& settings) {
  std::vector<CustomModelRef> out;
  for (const auto& c : settings.custom) out.push_back({c.provider, c.id, c.context});
  return out;
}

}  // namespace

AiTimings default_timings() { return AiTimings{}; }

// Puts a service together from its parts; a null browser stands for the xdg-open one, so a caller
// can supply its own opener instead.
std::shared_ptr<AiService> make(std::filesystem::path data_dir, std::shared_ptr<FileAccess> files,
                                std::shared_ptr<KeyStore> keys, std::shared_ptr<const AiHttp> transport,
                                std::shared_ptr<BrowserOpener> browser) {
  auto s = std::make_shared<AiService>();
  s->data_dir = std::move(data_dir);
  s->files = std::move(files);
  s->keys = std::move(keys);
  s->transport = std::move(transport);
  s->browser = browser ? std::move(browser) : std::make_shared<XdgOpenBrowser>();
  return s;
}

// Gives the one service of the process, built on the first call that succeeds. Later calls return
// it whatever home they pass, so the first home decides the folder and the keychain name.
Result<std::shared_ptr<AiService>> shared_service(const ServiceHome& home) {
  {
    std::lock_guard lock(g_shared_mutex);
    if (g_shared) return g_shared;
  }
  if (!home.app_data) {
    IoError why;
    why.kind = IoKind::NotFound;
    why.text = fmt::format("no app data folder: {}", home.app_data.error());
    return fail(CoreError::Io("app data", std::move(why)));
  }
  std::filesystem::path dir = *home.app_data;
  // A profile has its own data folder and is passed on to the name of the keychain service as
  // well.
  if (home.profile) dir = dir / "profiles" / *home.profile;
  auto keys = std::make_shared<KeychainStore>(keys::service_name(home.app_identifier, home.profile));
  auto transport = std::make_shared<AiHttp>(http::new_clients(endpoint::default_bases(), default_timings(), true));
  auto built = make(std::move(dir), std::make_shared<DiskFileAccess>(), std::move(keys), std::move(transport), nullptr);
  std::lock_guard lock(g_shared_mutex);
  // The service is built without the lock, so two first callers may each build one. The first to
  // get here is kept and the other is dropped, which leaves all callers with the same locks and
  // caches.
  if (!g_shared) g_shared = std::move(built);
  return g_shared;
}

// Takes settings_lock itself. Operations that already hold it for a load, change and save call
// settings::load directly instead.
Result<AiFile> load_settings(AiService& service) {
  std::lock_guard lock(service.settings_lock);
  return settings::load(*service.files, service.data_dir);
}

// Drops what was learned from a provider under its former key or address: model list, details, the
// note that details were asked for, and refusals. The mutexes are taken one after the other, never
// nested, so this adds no lock order to keep.
void forget_provider_caches(AiService& service, AiProviderId provider) {
  {
    std::lock_guard lock(service.lists_mutex);
    service.model_lists.erase(provider);
  }
  {
    std::lock_guard lock(service.details_mutex);
    std::erase_if(service.model_details, [&](const auto& e) { return e.first.first == provider; });
  }
  {
    std::lock_guard lock(service.attempts_mutex);
    // Without this, model_details would take the provider as already asked and not fetch its list
    // again.
    service.detail_attempts.erase(provider);
  }
  std::lock_guard lock(service.refusals->mutex);
  std::erase_if(service.refusals->map, [&](const auto& e) { return e.first.first == provider; });
}

// A guard without a service holds no entry and so has nothing to release.
RunningTaskGuard::~RunningTaskGuard() {
  if (!service_) return;
  std::lock_guard lock(service_->running_mutex);
  service_->running_tasks.erase(root_);
}

// Lets one task at a time run per project root. The insert is test and claim in one step under the
// mutex; a root already in the set gives Busy, and the guard's destructor takes the root out
// again.
Result<RunningTaskGuard> running_task_guard(AiService& service, const std::filesystem::path& root) {
  std::lock_guard lock(service.running_mutex);
  if (!service.running_tasks.insert(root).second) return fail(CoreError::Busy(ai_folder(root).string()));
  return RunningTaskGuard(service, root);
}

// Unlike running_task_guard this allows one holder for the whole service, whatever the project;
// root only names the folder in the error. The exchange sets the mark and returns its former value
// at once, so two callers cannot both see it free.
Result<MemoryGuard> memory_guard(AiService& service, const std::filesystem::path& root) {
  if (service.memory_busy.exchange(true)) return fail(CoreError::Busy(ai_folder(root).string()));
  return MemoryGuard(service);
}

// ---- status and overview --------------------------------------------------

AiProviderStatus provider_status_of(AiService& service, AiProviderId provider, const AiFile& settings) {
  // Works from the settings and the keychain alone and asks no provider, so connected says that
  // the set-up is there, not that the provider answers.
  AiProviderStatus s;
  s.id = provider;
  s.cloud = settings::is_cloud(provider, settings);
  switch (provider) {
    case AiProviderId::anthropic:
    case AiProviderId::openai:
    case AiProviderId::gemini:
    case AiProviderId::openrouter:
      s.connected = has_key(service, settings::provider_id(provider), settings::provider_id(provider));
      s.available = true;
      break;
    case AiProviderId::chatgpt:
      // The sign-in is known by the sub in the settings; the token in the keychain is not looked
      // at here.
      s.connected = settings.chatgpt && settings.chatgpt->sub.has_value();
      if (s.connected) {
        s.account = settings.chatgpt->account;
        s.plan_usage = settings.chatgpt->plan_usage;
      }
      s.available = service.chatgpt_available;
      break;
    case AiProviderId::ollama:
      s.connected = true;
      s.available = true;
      s.endpoint = settings.ollama_endpoint;
      break;
    case AiProviderId::custom: {
      if (settings.endpoints.empty()) {
        s.connected = false;
        s.available = true;
        break;
      }
      // Only the first endpoint of the list is used, here as in the key operations.
      const AiEndpoint& ep = settings.endpoints.front();
      s.connected = true;
      s.endpoint = ep.base_url;
      s.name = ep.name;
      s.format = endpoint::parse_format(ep.format);
      s.available = s.format.has_value();
      // Told apart from connected, because an endpoint may work without a key; endpoint_key gives
      // an empty one then.
      s.key_saved = has_key(service, endpoint::custom_key(ep.id), "custom");
      if (s.format) s.request_url = endpoint::request_url(*s.format, endpoint::api_base(*s.format, ep.base_url));
      break;
    }
  }
  return s;
}

Result<AiProviderStatus> provider_status(AiService& service, AiProviderId provider) {
  auto settings = TRY(load_settings(service));
  return provider_status_of(service, provider, settings);
}

Result<AiOverview> overview(AiService& service) {
  auto settings = TRY(load_settings(service));
  AiOverview o;
  // Relies on the provider values running from 0 without gaps and on custom being the last; a
  // provider added after it would be missing from the overview.
  for (std::uint8_t p = 0; p <= static_cast<std::uint8_t>(AiProviderId::custom); ++p)
    o.providers.push_back(provider_status_of(service, static_cast<AiProviderId>(p), settings));
  o.model = settings.model;
  o.keep_fresh = settings.keep_fresh;
  o.custom = settings.custom;
  o.openrouter = settings.openrouter.value_or(AiOpenrouterRoute{});
  return o;
}

// Checks the patch before any lock, then loads, changes and saves under settings_lock. Caches are
// cleared after the lock is released, and the closing overview call takes it again for its own
// load.
Result<AiOverview> apply_settings(AiService& service, AiSettingsPatch patch) {
  auto checked = TRY(settings::check_patch(std::move(patch)));
  settings::PatchEffects effects;
  {
    std::lock_guard lock(service.settings_lock);
    auto file = TRY(settings::load(*service.files, service.data_dir));
    // Kept so that the former file can be written back if a key cannot be deleted.
    const AiFile before = file;
    effects = settings::apply_patch(file, checked, [] { return settings::random_hex(4); });
    // The keys of endpoints that are gone are deleted only once the file no
    // longer names them: a failed save leaves file and keys as they were.
    TRY(settings::save(*service.files, service.data_dir, file));
    for (const std::string& entry : effects.delete_keys) {
      if (auto gone = service.keys->remove(entry); !gone) {
        // The file goes back to naming the endpoint, whose key is still
        // stored (the one in use is deleted last).
        (void)settings::save(*service.files, service.data_dir, before);
        return std::unexpected(gone.error());
      }
    }
  }
  // A patch that gives a new route drops the refusals recorded for OpenRouter, while its model
  // list and details are kept.
  if (effects.openrouter_given) {
    std::lock_guard lock(service.refusals->mutex);
    std::erase_if(service.refusals->map, [](const auto& e) { return e.first.first == AiProviderId::openrouter; });
  }
  if (effects.ollama_given) forget_provider_caches(service, AiProviderId::ollama);
  if (effects.endpoint_changed) {
    forget_provider_caches(service, AiProviderId::custom);
    http::log_line(effects.endpoint_removed ? "custom endpoint removed" : "custom endpoint set");
  }
  return overview(service);
}

// ---- consent --------------------------------------------------------------

std::vector<AiSend> current_sends(const AiFile& settings, std::string_view project_id, AiProviderId provider,
                                  bool has_lore) {
  auto c = settings.consents.find(std::string(project_id));
  if (c == settings.consents.end() || std::ranges::find(c->second, provider) == c->second.end()) return {};
  if (auto p = settings.consent_sends.find(std::string(project_id)); p != settings.consent_sends.end())
    if (auto s = p->second.find(provider); s != p->second.end()) return s->second;
  std::vector<AiSend> out = {AiSend::scene_titles, AiSend::scene_text, AiSend::codex_entries};
  if (has_lore) out.push_back(AiSend::lore_entries);
  return out;
}

// Gives the needed items not yet allowed, sorted and without repeats. A local provider never lacks
// any; a cloud provider without a grant lacks all of them. With the default set and no lore, a
// need for scene_text and lore_entries gives lore_entries alone.
std::vector<AiSend> missing_sends(const AiFile& settings, std::string_view project_id, AiProviderId provider,
                                  bool has_lore, const std::vector<AiSend>& needed) {
  if (!settings::is_cloud(provider, settings)) return {};
  auto have = current_sends(settings, project_id, provider, has_lore);
  std::vector<AiSend> out;
  for (auto s : needed)
    if (std::ranges::find(have, s) == have.end()) sorted_insert(out, s);
  return out;
}

namespace {
AiConsent consent_from(const AiFile& settings, std::string_view project_id, AiProviderId provider) {
  AiConsent c;
  c.provider = provider;
  if (auto it = settings.consents.find(std::string(project_id)); it != settings.consents.end()) c.granted = it->second;
  // Looks only at the grant of the provider; whether each kind of content is allowed is the
  // business of missing_sends.
  c.needed = settings::is_cloud(provider, settings) && std::ranges::find(c.granted, provider) == c.granted.end();
  return c;
}
}  // namespace

Result<AiConsent> consent_of(AiService& service, std::string_view project_id, AiProviderId provider) {
  auto settings = TRY(load_settings(service));
  return consent_from(settings, project_id, provider);
}

Result<AiConsent> grant_consent(AiService& service, std::string_view project_id, AiProviderId provider,
                                const std::vector<AiSend>& sends, bool has_lore) {
  std::lock_guard lock(service.settings_lock);
  auto file = TRY(settings::load(*service.files, service.data_dir));
  if (settings::is_cloud(provider, file)) {
    // Must be read before the provider is added to the consents. A first grant then starts from an
    // empty list and stores just the given sends; read afterwards, it would find a grant without a
    // list and store the default set too.
    auto now = current_sends(file, project_id, provider, has_lore);
    sorted_insert(file.consents[std::string(project_id)], provider);
    // A repeated grant adds to what was allowed before; narrowing it takes a revoke first.
    for (auto s : sends) sorted_insert(now, s);
    std::ranges::sort(now);
    file.consent_sends[std::string(project_id)][provider] = now;
  }
  TRY(settings::save(*service.files, service.data_dir, file));
  return consent_from(file, project_id, provider);
}

// Removes the grant and its list of sends together, and drops the project from each map when
// nothing is left, so the file keeps no empty entries. Revoking what was never granted changes
// nothing.
Result<AiConsent> revoke_consent(AiService& service, std::string_view project_id, AiProviderId provider) {
  std::lock_guard lock(service.settings_lock);
  auto file = TRY(settings::load(*service.files, service.data_dir));
  std::string id(project_id);
  if (auto it = file.consents.find(id); it != file.consents.end()) {
    std::erase(it->second, provider);
    if (it->second.empty()) file.consents.erase(it);
  }
  if (auto it = file.consent_sends.find(id); it != file.consent_sends.end()) {
    it->second.erase(provider);
    if (it->second.empty()) file.consent_sends.erase(it);
  }
  TRY(settings::save(*service.files, service.data_dir, file));
  return consent_from(file, project_id, provider);
}

// ---- keys -----------------------------------------------------------------

Result<AiProviderStatus> set_key(AiService& service, AiProviderId provider, std::string_view raw) {
  if (provider == AiProviderId::chatgpt || provider == AiProviderId::ollama)
    return fail(CoreError::Invalid(fmt::format("{} takes no key", settings::provider_id(provider))));
  auto key = trim_key(raw);
  std::size_t limit = provider == AiProviderId::custom ? 1280 : 512;
  if (!key_is_one_word(key, limit))
    return fail(CoreError::Invalid(fmt::format("a key is one word of at most {} characters", limit)));
  if (provider == AiProviderId::custom) {
    // The lock stays held across the keychain write. Otherwise apply_settings could remove the
    // endpoint between reading its id and storing the key, and the key would be left under an
    // entry that no endpoint names.
    std::lock_guard lock(service.settings_lock);
    auto file = TRY(settings::load(*service.files, service.data_dir));
    if (file.endpoints.empty()) return fail(CoreError::Invalid("save the endpoint before its key"));
    TRY(service.keys->write(endpoint::custom_key(file.endpoints.front().id), key));
  } else {
    TRY(service.keys->write(settings::provider_id(provider), key));
  }
  // Lists, details and refusals were obtained with the former key and may not hold for the new
  // one.
  forget_provider_caches(service, provider);
  http::log_line(fmt::format("key saved for {}", settings::provider_id(provider)));
  return provider_status(service, provider);
}

Result<AiProviderStatus> clear_key(AiService& service, AiProviderId provider) {
  if (provider != AiProviderId::chatgpt && provider != AiProviderId::ollama) {
    // Stays empty for a custom provider without an endpoint, in which case there is no key to
    // remove and the call still succeeds.
    std::optional<std::string> entry;
    {
      std::lock_guard lock(service.settings_lock);
      auto file = TRY(settings::load(*service.files, service.data_dir));
      if (provider != AiProviderId::custom) entry = std::string(settings::provider_id(provider));
      else if (!file.endpoints.empty()) entry = endpoint::custom_key(file.endpoints.front().id);
    }
    if (entry) TRY(service.keys->remove(*entry));
    forget_provider_caches(service, provider);
  }
  return provider_status(service, provider);
}

// For chatgpt, tries to revoke the refresh token at the sign-in server and then forgets the
// sign-in locally whether or not that worked. The other providers only have their key cleared.
// Settings that cannot be read end the call before either step.
Result<AiSignedOut> sign_out(AiService& service, AiProviderId provider) {
  if (provider != AiProviderId::chatgpt) {
    AiSignedOut out;
    out.status = TRY(clear_key(service, provider));
    return out;
  }
  bool confirmed = false;
  std::optional<std::string> entry;
  {
    auto file = TRY(load_settings(service));
    if (file.chatgpt) entry = "chatgpt:" + file.chatgpt->client_id;
    if (entry) {
      auto token = service.keys->read(*entry);
      if (token && *token) {
        AiRequest req;
        req.method = AiRequest::Method::post;
        req.url = service.transport->endpoints.signin + "/api/accounts/oauth/revoke";
        req.body = AiRequest::Form{{"token", **token}, {"token_type_hint", "refresh_token"},
                                   {"client_id", file.chatgpt->client_id}};
        // A flag that nobody sets: only the time limit ends this request.
        CancelFlag never;
        auto stream = http::send_request(*service.transport, std::move(req), service.transport->timings.cloud_total);
        if (http::await_head(stream, never) && stream.status() == 200) {
          auto body = http::read_body_capped(stream, never, 1'048'576);
          if (body) {
            auto t = std::string_view(*body);
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
            // Counted as confirmed only for status 200 with an empty body or an empty object, so
            // "{}" followed by a line break passes and a 200 that carries any other text does not.
            confirmed = t.empty() || t == "{}";
          }
        }
      }
      http::log_line(fmt::format("chatgpt revoke confirmed: {}", confirmed ? "true" : "false"));
    }
  }
  // Forget the sign-in here, whatever the revocation gave; the client id
  // stays for the next sign-in.
  chatgpt::sign_out(service);
  AiSignedOut out;
  out.status = TRY(provider_status(service, AiProviderId::chatgpt));
  out.revoked = confirmed;
  return out;
}

// Gives the secret to send with a request: empty for Ollama, a refreshed session for chatgpt, and
// the stored key otherwise. A failed keychain read carries a word as detail, while a missing or
// empty key is no_credentials without one.
AiExpected<std::string> credential(AiService& service, AiProviderId provider, bool plan_usage_required) {
  switch (provider) {
    case AiProviderId::ollama: return std::string();
    case AiProviderId::chatgpt: return chatgpt::refresh_session(service, plan_usage_required);
    case AiProviderId::custom: {
      auto settings = load_settings(service);
      if (!settings) return std::unexpected(ai_failure(K::no_credentials, std::string(error_word(settings.error()))));
      return endpoint_key(service, *settings);
    }
    default: break;
  }
  auto key = service.keys->read(settings::provider_id(provider));
  if (!key) return std::unexpected(ai_failure(K::no_credentials, std::string(error_word(key.error()))));
  if (!*key || (*key)->empty()) return std::unexpected(ai_failure(K::no_credentials));
  return **key;
}

// An endpoint without a stored key gives an empty string and no error, since it may not need one.
// Having no endpoint, or one with an unknown format, does fail.
AiExpected<std::string> endpoint_key(AiService& service, const AiFile& settings) {
  if (settings.endpoints.empty()) return std::unexpected(ai_failure(K::no_credentials));
  const auto& ep = settings.endpoints.front();
  if (!endpoint::parse_format(ep.format)) return std::unexpected(ai_failure(K::not_available_yet));
  auto key = service.keys->read(endpoint::custom_key(ep.id));
  if (!key) return std::unexpected(ai_failure(K::no_credentials, std::string(error_word(key.error()))));
  return key->value_or(std::string());
}

namespace {
AiExpected<std::string> custom_credential(AiService& service, const std::optional<ResolvedEndpoint>& built) {
  auto settings = load_settings(service);
  if (!settings) return std::unexpected(ai_failure(K::no_credentials, std::string(error_word(settings.error()))));
  // The settings may have changed since the target was built. The key belongs to the endpoint
  // saved now, so it is refused when the target still points to another; otherwise it would be
  // sent to the former address.
  if (endpoint::resolve_custom(*settings) != built) return std::unexpected(ai_failure(K::no_credentials));
  return endpoint_key(service, *settings);
}
}  // namespace

// ---- model test, lists, hosts ----------------------------------------------

AiExpected<json::Value> fetch_json(AiService& service, AiRequest request, std::size_t cap) {
  CancelFlag never;
  auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.first_byte);
  if (auto head = http::await_head(stream, never); !head) return std::unexpected(head.error());
  auto body = http::read_body_capped(stream, never, cap);
  long status = stream.status();
  if (status < 200 || status > 299) {
    (void)body;
    // The body of an error reply helps to classify it; one that could not be read counts as empty,
    // so the status still decides.
    return std::unexpected(http::classify_error(AiProviderId::openrouter, status, body.value_or(std::string())));
  }
  if (!body) return std::unexpected(body.error());
  auto v = json::parse(*body);
  if (!v) return std::unexpected(ai_failure(K::bad_response, "not JSON"));
  return std::move(*v);
}

namespace {
// fetch_json with the provider named, for its error rules.
AiExpected<json::Value> fetch_provider_json(AiService& service, AiProviderId provider, AiRequest request,
                                            std::size_t cap) {
  CancelFlag never;
  auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.first_byte);
  if (auto head = http::await_head(stream, never); !head) return std::unexpected(head.error());
  long status = stream.status();
  auto body = http::read_body_capped(stream, never, cap);
  if (status < 200 || status > 299)
    return std::unexpected(http::classify_error(provider, status, body.value_or(std::string())));
  if (!body) return std::unexpected(body.error());
  auto v = json::parse(*body);
  if (!v) return std::unexpected(ai_failure(K::bad_response, "not JSON"));
  return std::move(*v);
}
}  // namespace

// A failed request is a normal reply with the Failed alternative; the call itself gives an error
// only when the settings cannot be loaded.
Result<AiTestResult> test_model(AiService& service, const AiModelRef& model) {
  auto target = TRY(target_for_model(service, model));
  ModelPrompt prompt;
  prompt.model = model.model;
  prompt.instructions = "Reply with the single word OK.";
  prompt.text = "Are you there?";
  prompt.max_output = 16;
  prompt.think = 0;
  // The clock starts once the target is built, because building it may ask the provider for model
  // details and would add to the measured time.
  auto start = std::chrono::steady_clock::now();
  CancelFlag never;
  auto answer = engine::run_request(target, prompt, never);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  AiFailure failure;
  if (answer) {
    // An answer of white space alone counts as a bad response, although the request went through.
    if (!unicode::trim_white_space(answer->text).empty()) {
      return AiTestResult{AiTestResult::Ok{model.model,
                                           static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 0xFFFFFFFFll))}};
    }
    failure = ai_failure(K::bad_response, "an empty answer");
  } else {
    failure = answer.error();
  }
  http::log_line(fmt::format("test of {} failed: {}", settings::provider_id(model.provider), http::failure_name(failure.kind)));
  return AiTestResult{AiTestResult::Failed{failure.kind, failure.detail}};
}

// Returns the cached list unless a refresh is asked for. A failure is logged and handed to
// build_model_list along with the custom models; it is not cached, and since it returns before the
// caches are touched, an earlier list and its details survive a failed refresh.
Result<AiModelList> list_models(AiService& service, AiProviderId provider, bool refresh) {
  auto settings = TRY(load_settings(service));
  auto customs = custom_refs(settings);
  if (!refresh) {
    std::lock_guard lock(service.lists_mutex);
    if (auto it = service.model_lists.find(provider); it != service.model_lists.end())
      return models::build_model_list(provider, it->second, customs);
  }
  // Fetching sits in a lambda so that each early return reaches the same logging and list building
  // below.
  auto fetched = [&]() -> AiExpected<std::vector<AiModel>> {
    std::optional<ResolvedEndpoint> ep;
    AiExpected<std::string> key = std::string();
    if (provider == AiProviderId::custom) {
      if (settings.endpoints.empty()) return std::unexpected(ai_failure(K::no_credentials));
      // Endpoint and key come from the same loaded settings, so the two belong together even if
      // the file changes during the request.
      ep = endpoint::resolve_custom(settings);
      if (!ep) return std::unexpected(ai_failure(K::not_available_yet));
      key = endpoint_key(service, settings);
    } else {
      key = credential(service, provider, false);
    }
    if (!key) return std::unexpected(key.error());
    auto request = models::list_request(*service.transport, provider, *key, settings.ollama_endpoint, ep ? &*ep : nullptr);
    CancelFlag never;
    auto stream = http::send_request(*service.transport, std::move(request), service.transport->timings.first_byte);
    if (auto head = http::await_head(stream, never); !head) return std::unexpected(head.error());
    long status = stream.status();
    auto body = http::read_body_capped(stream, never, models::kListCap);
    // An endpoint without a model list answers an empty list, which is kept
    // like any other so that the next call does not ask again.
    const bool no_list = provider == AiProviderId::custom && (status == 404 || status == 405 || status == 501);
    std::optional<json::Value> v;
    AiExpected<std::vector<AiModel>> list = std::vector<AiModel>{};
    if (!no_list) {
      if (status < 200 || status > 299)
        return std::unexpected(http::classify_error(provider, status, body.value_or(std::string())));
      if (!body) return std::unexpected(body.error());
      auto parsed = json::parse(*body);
      if (!parsed) return std::unexpected(ai_failure(K::bad_response, "not JSON"));
      v = std::move(*parsed);
      list = models::parse_model_list(provider, *v);
      if (!list) return list;
    }
    {
      // The provider's details are replaced by what this answer says (none
      // for the providers whose lists carry no details).
      std::lock_guard lock(service.details_mutex);
      // Old entries go first, so a model that the provider no longer lists does not keep its
      // details.
      std::erase_if(service.model_details, [&](const auto& e) { return e.first.first == provider; });
      if (const auto* entries = v ? models::list_array(provider, *v) : nullptr)
        for (const auto& e : *entries)
          if (auto d = models::read_details(provider, e)) service.model_details[{provider, d->id}] = *d;
    }
    if (provider == AiProviderId::custom) {
      // The list is cached only if the endpoint is still the one that was asked. Holding
      // settings_lock over check and store closes the gap: a change saved earlier fails the
      // comparison, and one saved later clears this entry through forget_provider_caches. The
      // caller gets the list either way.
      std::lock_guard settings_lock(service.settings_lock);
      auto again = settings::load(*service.files, service.data_dir);
      if (again && endpoint::resolve_custom(*again) == ep) {
        std::lock_guard lock(service.lists_mutex);
        service.model_lists[provider] = *list;
      }
    } else {
      std::lock_guard lock(service.lists_mutex);
      service.model_lists[provider] = *list;
    }
    return list;
  }();
  if (!fetched)
    http::log_line(fmt::format("model list of {} failed: {}", settings::provider_id(provider),
                               http::failure_name(fetched.error().kind)));
  return models::build_model_list(provider, fetched, customs);
}

// Asks for the ZDR list first and then for the hosts of the model. Only the second is essential:
// without the first the hosts are still returned, with zdr_known false.
Result<AiOpenrouterHosts> openrouter_hosts(AiService& service, std::string_view model_id) {
  AiOpenrouterHosts out;
  std::string_view rest = model_id;
  for (;;) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // The id becomes part of a request address, so each piece between slashes has to be a real
    // name. "a//b", "../x" and an id that ends in a slash are refused here, before any request is
    // sent.
    if (part.empty() || part == "." || part == "..") {
      out.failure = K::model_not_found;
      return out;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::optional<std::set<std::string>> zdr;
  if (auto z = fetch_provider_json(service, AiProviderId::openrouter, models::zdr_request(*service.transport),
                                   models::kListCap))
    zdr = models::zdr_hosts(*z, model_id);
  else
    http::log_line(fmt::format("ZDR list of OpenRouter failed: {}", http::failure_name(z.error().kind)));
  auto hosts = fetch_provider_json(service, AiProviderId::openrouter,
                                   models::hosts_request(*service.transport, model_id), 4'194'304);
  AiExpected<std::vector<AiOpenrouterHost>> parsed =
      hosts ? models::parse_openrouter_hosts(*hosts, zdr ? &*zdr : nullptr)
            : AiExpected<std::vector<AiOpenrouterHost>>(std::unexpected(hosts.error()));
  if (!parsed) {
    http::log_line(fmt::format("host list of an OpenRouter model failed: {}", http::failure_name(parsed.error().kind)));
    out.failure = parsed.error().kind;
    return out;
  }
  out.hosts = std::move(*parsed);
  out.zdr_known = zdr.has_value();
  return out;
}

// ---- model request preparation ---------------------------------------------

std::uint32_t context_window(AiService& service, const AiModelRef& model, const AiFile& settings) {
  std::optional<std::uint32_t> window;
  {
    std::lock_guard lock(service.lists_mutex);
    if (auto it = service.model_lists.find(model.provider); it != service.model_lists.end())
      for (const auto& m : it->second)
        if (m.id == model.model && m.context) {
          window = m.context;
          break;
        }
  }
  if (!window)
    if (const auto* row = models::catalog_row(model.provider, model.model)) window = row->context;
  if (!window)
    for (const auto& c : settings.custom)
      if (c.provider == model.provider && c.id == model.model && c.context) {
        window = c.context;
        break;
      }
  if (!window) {
    // With no size known, 32,000 is assumed, or 8,192 for a custom endpoint that is local.
    window = 32'000;
    if (model.provider == AiProviderId::custom)
      if (auto ep = endpoint::resolve_custom(settings); ep && ep->local) window = 8'192;
  }
  // A listed size of 131,072 becomes 32,768 for Ollama, while the assumed 32,000 stays below the
  // cap.
  if (model.provider == AiProviderId::ollama) window = std::min<std::uint32_t>(*window, 32'768);
  return *window;
}

// Never asks a provider. An entry in the cache is returned as it is, with no gaps filled from the
// catalog; the catalog serves only models that have no entry.
ModelDetails cached_details(AiService& service, const AiModelRef& model) {
  {
    std::lock_guard lock(service.details_mutex);
    if (auto it = service.model_details.find({model.provider, model.model}); it != service.model_details.end())
      return it->second;
  }
  ModelDetails d;
  d.id = model.model;
  if (auto cat = models::catalog_reasoning(model.provider, model.model)) {
    if (cat->efforts) d.caps = ReasoningCaps{ReasoningCaps::State::reasons_with, *cat->efforts, cat->mandatory};
    d.max_output = cat->max_output;
  }
  return d;
}

// Makes sure that a provider which can tell about its models has been asked, then reads the result
// through cached_details. May wait for the network; providers not named below go straight to the
// cache and catalog.
ModelDetails model_details(AiService& service, const AiModelRef& model) {
  auto p = model.provider;
  if (p == AiProviderId::anthropic || p == AiProviderId::gemini || p == AiProviderId::openrouter) {
    bool fetch = false;
    {
      std::lock_guard lists(service.lists_mutex);
      std::lock_guard attempts(service.attempts_mutex);
      if (!service.model_lists.contains(p) && !service.detail_attempts.contains(p)) {
        // Noted before the request, not after it, so that neither a failure nor a second thread
        // leads to another fetch. A thread that comes in meanwhile goes on with the catalog's
        // values. The note lasts until forget_provider_caches.
        service.detail_attempts.insert(p);
        fetch = true;
      }
    }
    if (fetch) (void)list_models(service, p, false);
  } else if (p == AiProviderId::ollama) {
    bool known = false;
    {
      std::lock_guard lock(service.details_mutex);
      known = service.model_details.contains({p, model.model});
    }
    if (!known) {
      ModelDetails d;
      d.id = model.model;
      if (auto settings = load_settings(service)) {
        AiRequest req;
        req.method = AiRequest::Method::post;
        req.url = settings->ollama_endpoint + "/api/show";
        json::Value body = json::Value::object();
        body.add("model", model.model);
        req.body = std::move(body);
        auto reply = fetch_provider_json(service, p, std::move(req), 4'194'304);
        if (reply) {
          // Three outcomes: a reply that does not say leaves the capabilities at their default,
          // true means that the model reasons, and false that it does not.
          auto has = models::has_capability(*reply);
          if (!has) d.caps = ReasoningCaps{};
          else if (*has) d.caps = ReasoningCaps{ReasoningCaps::State::reasons, {}, false};
          else d.caps = ReasoningCaps{ReasoningCaps::State::no_reasoning, {}, false};
        } else {
          http::log_line(fmt::format("model details of an Ollama model failed: {}", http::failure_name(reply.error().kind)));
        }
      }
      std::lock_guard lock(service.details_mutex);
      // Stored after a failed request as well, so the model is not asked about again each time;
      // forget_provider_caches makes way for a new try.
      service.model_details[{p, model.model}] = d;
    }
  }
  return cached_details(service, model);
}

// Prices from the provider's own list come before those of the catalog. Reads the cache only, so
// the answer may change once the list has been fetched.
std::optional<ModelPrices> model_prices(AiService& service, const AiModelRef& model) {
  auto d = cached_details(service, model);
  if (d.prices) return d.prices;
  return models::catalog_prices(model.provider, model.model);
}

std::uint32_t thinking_reserve(AiService& service, const AiModelRef& model, std::uint8_t think) {
  return reasoning::thinking_reserve(model.provider, model.model, cached_details(service, model).caps, think);
}

// Builds the routing object for a request, or nothing when there is no rule to send. A pin for
// another model is ignored: with such a pin and a private route, the result holds zdr alone.
std::optional<json::Value> openrouter_provider(std::string_view model_id, AiProviderId provider,
                                               const AiFile& settings) {
  if (provider != AiProviderId::openrouter) return std::nullopt;
  AiOpenrouterRoute route = settings.openrouter.value_or(AiOpenrouterRoute{});
  json::Value obj = json::Value::object();
  bool pinned = route.pin && route.pin->model == model_id;
  // Keys in ascending order: allow_fallbacks, order, zdr.
  if (pinned) {
    // Naming one host in order would still let others step in; switching fallbacks off is what
    // ties the request to that host.
    obj.add("allow_fallbacks", false);
    obj.add("order", json::Value::array({json::Value(route.pin->host)}));
  }
  if (route.is_private) obj.add("zdr", true);
  if (obj.as_object().empty()) return std::nullopt;
  return obj;
}

// Gathers what a request needs except the key, which is read through a callback when it is wanted.
// The callbacks hold a plain pointer to the service, so the service must outlive the target.
ModelTarget model_target(AiService& service, const AiModelRef& model, const AiFile& settings) {
  ModelTarget t;
  t.provider = model.provider;
  t.transport = service.transport;
  t.ollama_endpoint = settings.ollama_endpoint;
  AiService* svc = &service;
  if (model.provider == AiProviderId::custom) {
    t.custom = endpoint::resolve_custom(settings);
    if (t.custom) t.ollama_endpoint = t.custom->api_base;
    // A copy of the endpoint goes into the callback, where custom_credential compares it with the
    // settings of that moment.
    auto ep = t.custom;
    t.credential = [svc, ep] { return custom_credential(*svc, ep); };
  } else {
    auto provider = model.provider;
    t.credential = [svc, provider] { return credential(*svc, provider, true); };
  }
  std::uint32_t window = context_window(service, model, settings);
  // The Ollama cap applies to ollama_context; context_window keeps the model's own size.
  if (model.provider == AiProviderId::ollama) {
    // The size before the cap, found in the same order of sources as in context_window. A model of
    // 131,072 gets that as context_window and 32,768 as ollama_context.
    std::optional<std::uint32_t> raw;
    {
      std::lock_guard lock(service.lists_mutex);
      if (auto it = service.model_lists.find(model.provider); it != service.model_lists.end())
        for (const auto& m : it->second)
          if (m.id == model.model && m.context) raw = m.context;
    }
    if (!raw)
      if (const auto* row = models::catalog_row(model.provider, model.model)) raw = row->context;
    if (!raw)
      for (const auto& c : settings.custom)
        if (c.provider == model.provider && c.id == model.model && c.context) raw = c.context;
    t.context_window = raw.value_or(32'000);
    t.ollama_context = window;
  } else {
    t.context_window = window;
    t.ollama_context = std::min<std::uint32_t>(window, 32'768);
  }
  auto details = model_details(service, model);
  t.caps = details.caps;
  t.max_output = details.max_output;
  t.openrouter_provider = openrouter_provider(model.model, model.provider, settings);
  // Shared, not copied: all targets use the one map that apply_settings and forget_provider_caches
  // clear.
  t.refusals = service.refusals;
  return t;
}

Result<ModelTarget> target_for_model(AiService& service, const AiModelRef& model) {
  auto settings = TRY(load_settings(service));
  return model_target(service, model, settings);
}

}  // namespace service
}  // namespace zazuv
