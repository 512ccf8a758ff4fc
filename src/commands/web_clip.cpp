// The web clip commands: a page clipped into the research folder as a
// cancellable job on a thread of its own, the cancel of such a job by its
// id, and a text the interface holds saved as a clip note.
#include <cstdint>
#include <memory>

#include "commands/areas.hpp"
#include "core/clip/clip_jobs.hpp"
#include "core/clip/web_clip_job.hpp"
#include "core/net/clip_fetch.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::commands::web_clip_area {

// Takes the job's entry out of the clip job map when the job's work goes,
// whatever its outcome, also when the job is dropped unrun.
class JobEntry {
 public:
  explicit JobEntry(std::uint32_t job) : job_(job) {}
  ~JobEntry() { clip::end_clip_job(job_); }
  JobEntry(const JobEntry&) = delete;
  JobEntry& operator=(const JobEntry&) = delete;

 private:
  std::uint32_t job_;
};

// Each fetch of a clip runs on a thread of the runtime's own, so a clip
// that is cancelled mid-fetch answers at once while the fetch winds down.
clip::TaskSpawner runtime_spawner(std::weak_ptr<lib::Runtime> runtime) {
  return [runtime = std::move(runtime)](std::function<void()> task) {
    auto rt = runtime.lock();
    return rt && rt->spawn("web-clip-fetch", 0, std::move(task));
  };
}

Reply clip_page(Call& call) {
  Args args(call);
  auto url = args.get<std::string>("url");
  auto images = args.get<bool>("images");
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  net::CancelFlag flag = clip::register_clip_job(job);
  return run_long(call, LongThread{"web-clip", 0}, kRunBlockingFailed,
                  [h = std::move(*handle), url = std::move(url), images, flag = std::move(flag),
                   entry = std::make_shared<JobEntry>(job), running = std::make_shared<LongOperation>(),
                   spawn = runtime_spawner(call.ctx.app.runtime)]() mutable -> Result<WebClipResult> {
                    auto client = net::build_clip_client(net::ClipSettings{}, true);
                    if (!client) return WebClipResult::failed(std::move(client).error());
                    auto fetcher = std::make_shared<net::HttpFetchClient>(std::move(*client));
                    auto result = research::clip_web_page(*h, fetcher, spawn, url, images, flag);
                    h.reset();
                    return result;
                  });
}

Reply cancel(Call& call) {
  Args args(call);
  auto job = args.get<std::uint32_t>("job");
  if (!args) return args.error();
  {
    // Some project must be open; the cancel needs nothing of it.
    auto handle = project_handle(*call.ctx.state);
    if (!handle) return reply_error(handle.error());
  }
  clip::cancel_clip_job(job);
  return reply_null();
}

Reply clip_text(Call& call) {
  Args args(call);
  auto url = args.get<std::string>("url");
  auto title = args.get<std::string>("title");
  auto text = args.get<std::string>("text");
  if (!args) return args.error();
  auto handle = project_handle(*call.ctx.state);
  if (!handle) return reply_error(handle.error());
  return run_blocking(call, kRunBlockingFailed,
                      [h = std::move(*handle), url = std::move(url), title = std::move(title),
                       text = std::move(text)]() mutable {
                        auto result = clip::save_text_clip(*h, url, title, text);
                        h.reset();
                        return result;
                      });
}

}  // namespace zazuv::commands::web_clip_area

namespace zazuv::commands {

void register_web_clip(CommandRegistry& r) {
  using namespace web_clip_area;
  r.add("web_clip", clip_page);
  r.add("web_clip_cancel", cancel);
  r.add("web_clip_text", clip_text);
}

}  // namespace zazuv::commands
