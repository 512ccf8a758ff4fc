#pragma once
// The process-wide AI service: what every AI operation shares (the data
// folder, the key store, the HTTP layer, the browser opener, the caches of
// what providers said, the ChatGPT access token, three registries of
// cancellable jobs, the projects with a running task, the settings lock and
// the memory-busy guard), the operations behind the provider set-up
// (status, consent, keys, model test, model lists, OpenRouter hosts) and
// the preparation of a model request (ModelTarget).
//
// Every operation blocks: call it from blocking work, never from a command
// thread. The service holds no project: operations get the project's id or
// root path from their caller.
//
//   auto ai = TRY(service::shared_service(app));
//   auto guard = service::running_task_guard(*ai, root);     // one task per project
//   CancelFlag cancel = jobs::register_job(ai->task_jobs, job);
//   jobs::JobGuard job_guard(ai->task_jobs, job);
//   auto target = TRY(service::target_for_model(*ai, model));
//   AiExpected<ModelAnswer> answer = engine::run_request(target, prompt, cancel);

#include <atomic>
#include <expected>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/ai/engine/ai_http.hpp"
#include "core/ai/engine/cancel_flag.hpp"
#include "core/ai/engine/failure.hpp"
#include "core/ai/engine/model_list.hpp"
#include "core/ai/engine/model_request.hpp"
#include "core/ai/keys.hpp"
#include "core/ai/provider_id.hpp"
#include "core/ai/settings.hpp"
#include "core/ai/settings_patch.hpp"
#include "core/ai/service/ai_payloads.hpp"

namespace zazuv {

class FileAccess;

// Opens an address in the system browser; the error is a short text.
class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

// Cancel flags of running jobs, keyed by the interface's job id. A cancel
// that comes before its job registers is remembered for 60 s. One lock
// guards both maps: a job's registration looks for an early cancel and
// joins the running ones in one step, so a cancel finds it in one or the
// other and is never lost between them.
struct JobRegistry {
  std::mutex running_mutex;  // guards running and early_cancels
  std::map<std::uint32_t, CancelFlag> running;
  std::map<std::uint32_t, std::chrono::steady_clock::time_point> early_cancels;
};

namespace jobs {
// The job's flag, set from the start when a cancel came within 60 s before.
CancelFlag register_job(JobRegistry& registry, std::uint32_t job);
void cancel(JobRegistry& registry, std::uint32_t job);
void unregister(JobRegistry& registry, std::uint32_t job);
// Takes the job out only while `flag` is still the one registered under
// it: a newer job that took over the id keeps its flag, so its cancel
// still reaches it.
void unregister(JobRegistry& registry, std::uint32_t job, const CancelFlag& flag);

// Unregisters the job's own flag when it goes: the one given, else the one
// registered under the id when the guard is made (with none, whatever is
// registered under the id when it goes).
class JobGuard {
 public:
  JobGuard(JobRegistry& registry, std::uint32_t job);
  JobGuard(JobRegistry& registry, std::uint32_t job, CancelFlag flag)
      : registry_(&registry), job_(job), flag_(std::move(flag)) {}
  ~JobGuard();
  JobGuard(const JobGuard&) = delete;
  JobGuard& operator=(const JobGuard&) = delete;

 private:
  JobRegistry* registry_;
  std::uint32_t job_;
  std::optional<CancelFlag> flag_;
};
}  // namespace jobs

// The cached ChatGPT access token. Its expiry is on the monotonic clock, so
// a change of the computer's clock neither revives nor ages it.
struct ChatgptAccess {
  std::string token;  // a secret: never logged
  std::chrono::steady_clock::time_point expires{};
};

struct AiService {
  std::filesystem::path data_dir;  // ai.json lives here
  std::shared_ptr<const AiHttp> transport;
  std::shared_ptr<FileAccess> files;
  std::shared_ptr<KeyStore> keys;
  std::shared_ptr<BrowserOpener> browser;

  std::mutex lists_mutex;  // guards model_lists
  std::map<AiProviderId, std::vector<AiModel>> model_lists;
  std::mutex details_mutex;  // guards model_details
  std::map<std::pair<AiProviderId, std::string>, ModelDetails> model_details;
  std::mutex attempts_mutex;  // guards detail_attempts
  std::set<AiProviderId> detail_attempts;
  std::shared_ptr<RefusalStore> refusals = std::make_shared<RefusalStore>();
  std::mutex chatgpt_access_mutex;  // guards chatgpt_access
  std::optional<ChatgptAccess> chatgpt_access;

  JobRegistry signin_jobs;
  JobRegistry memory_jobs;
  JobRegistry task_jobs;

  std::mutex running_mutex;  // guards running_tasks
  std::set<std::filesystem::path> running_tasks;

  std::mutex settings_lock;  // held around every load and load-change-save of ai.json
  std::mutex chatgpt_refresh_lock;
  bool chatgpt_available = false;
  std::atomic<bool> memory_busy{false};
};

namespace service {

// Where the shared service finds its home: the application data folder (or
// why it is unknown), the application identifier and the active profile.
struct ServiceHome {
  std::expected<std::filesystem::path, std::string> app_data;
  std::string app_identifier;
  std::optional<std::string> profile;
};

// The shared service, made on first use (the command layer passes the
// application's folders: service_home in commands/ai/ai_service_home.hpp).
Result<std::shared_ptr<AiService>> shared_service(const ServiceHome& home);
std::shared_ptr<AiService> make(std::filesystem::path data_dir, std::shared_ptr<FileAccess> files,
                                std::shared_ptr<KeyStore> keys, std::shared_ptr<const AiHttp> transport,
                                std::shared_ptr<BrowserOpener> browser);
// The nine limits the service's transport is built with.
AiTimings default_timings();

// settings::load under settings_lock.
Result<AiFile> load_settings(AiService& service);
void forget_provider_caches(AiService& service, AiProviderId provider);

// Held while a project's task runs; Busy naming root/.zazuv/ai when one runs.
class RunningTaskGuard {
 public:
  RunningTaskGuard(AiService& service, std::filesystem::path root) : service_(&service), root_(std::move(root)) {}
  ~RunningTaskGuard();
  RunningTaskGuard(RunningTaskGuard&& o) noexcept : service_(o.service_), root_(std::move(o.root_)) { o.service_ = nullptr; }
  RunningTaskGuard(const RunningTaskGuard&) = delete;
  RunningTaskGuard& operator=(const RunningTaskGuard&) = delete;

 private:
  AiService* service_;
  std::filesystem::path root_;
};
Result<RunningTaskGuard> running_task_guard(AiService& service, const std::filesystem::path& root);

// Held while a story-memory build or clear runs (one in the whole process).
class MemoryGuard {
 public:
  explicit MemoryGuard(AiService& service) : service_(&service) {}
  ~MemoryGuard() { if (service_) service_->memory_busy.store(false); }
  MemoryGuard(MemoryGuard&& o) noexcept : service_(o.service_) { o.service_ = nullptr; }
  MemoryGuard(const MemoryGuard&) = delete;
  MemoryGuard& operator=(const MemoryGuard&) = delete;

 private:
  AiService* service_;
};
Result<MemoryGuard> memory_guard(AiService& service, const std::filesystem::path& root);

// ---- provider status, consent, keys, tests, lists -----------------------

Result<AiOverview> overview(AiService& service);
// ai_settings_set: checks, then load-change-save under the settings lock.
Result<AiOverview> apply_settings(AiService& service, AiSettingsPatch patch);
Result<AiProviderStatus> provider_status(AiService& service, AiProviderId provider);
AiProviderStatus provider_status_of(AiService& service, AiProviderId provider, const AiFile& settings);

// What a provider may receive for a project, and what a task still lacks.
std::vector<AiSend> current_sends(const AiFile& settings, std::string_view project_id, AiProviderId provider,
                                  bool has_lore);
std::vector<AiSend> missing_sends(const AiFile& settings, std::string_view project_id, AiProviderId provider,
                                  bool has_lore, const std::vector<AiSend>& needed);
Result<AiConsent> consent_of(AiService& service, std::string_view project_id, AiProviderId provider);
Result<AiConsent> grant_consent(AiService& service, std::string_view project_id, AiProviderId provider,
                                const std::vector<AiSend>& sends, bool has_lore);
Result<AiConsent> revoke_consent(AiService& service, std::string_view project_id, AiProviderId provider);

Result<AiProviderStatus> set_key(AiService& service, AiProviderId provider, std::string_view key);
Result<AiProviderStatus> clear_key(AiService& service, AiProviderId provider);
Result<AiSignedOut> sign_out(AiService& service, AiProviderId provider);

// The API key or account token of a provider (not custom); plan usage
// matters for ChatGPT only.
AiExpected<std::string> credential(AiService& service, AiProviderId provider, bool plan_usage_required);
// The custom endpoint's key: empty when none is stored.
AiExpected<std::string> endpoint_key(AiService& service, const AiFile& settings);

Result<AiTestResult> test_model(AiService& service, const AiModelRef& model);
Result<AiModelList> list_models(AiService& service, AiProviderId provider, bool refresh);
Result<AiOpenrouterHosts> openrouter_hosts(AiService& service, std::string_view model_id);

// ---- model request preparation ------------------------------------------

ModelTarget model_target(AiService& service, const AiModelRef& model, const AiFile& settings);
Result<ModelTarget> target_for_model(AiService& service, const AiModelRef& model);
std::uint32_t context_window(AiService& service, const AiModelRef& model, const AiFile& settings);
// The reasoning capabilities and largest output, fetching once what is missing.
ModelDetails model_details(AiService& service, const AiModelRef& model);
// The same from the caches or the catalogue, without any request.
ModelDetails cached_details(AiService& service, const AiModelRef& model);
std::optional<ModelPrices> model_prices(AiService& service, const AiModelRef& model);
std::uint32_t thinking_reserve(AiService& service, const AiModelRef& model, std::uint8_t think);
std::optional<json::Value> openrouter_provider(std::string_view model_id, AiProviderId provider,
                                               const AiFile& settings);
// Sends a prepared request with the 60 s limit, reads at most `cap` bytes,
// classifies an error status (by OpenRouter's rules: its host lists are the
// users of this form) and parses the body as JSON.
AiExpected<json::Value> fetch_json(AiService& service, AiRequest request, std::size_t cap);

}  // namespace service
}  // namespace zazuv
