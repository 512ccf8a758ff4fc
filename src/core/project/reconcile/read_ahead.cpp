#include "core/project/reconcile/read_ahead.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <system_error>

#include "base/unicode.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"

namespace zazuv::reconcile {

namespace {

std::atomic<std::size_t> chosen_threads{0};

// The cores this process may run on (which taskset or a container may make
// fewer than the machine has), at most four.
std::size_t default_threads() {
  cpu_set_t cpus;
  const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  const std::size_t cores = usable > 0 ? static_cast<std::size_t>(usable) : std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

// Reads a file named by a listing: the read refuses a file that is not a
// regular file any more (a link put in its place meanwhile).
Result<std::string> read_listed(ProjectFiles& files, std::string_view rel) {
  const auto abs = TRY(project::resolve_path(files, rel));
  auto bytes = files.fs->read_regular(abs, kNoLimit);
  if (!bytes) return fail(error::io_at_path(abs.string(), bytes.error()));
  return std::move(*bytes);
}

}  // namespace

void set_reader_threads(std::size_t threads) { chosen_threads.store(threads); }

std::size_t reader_threads() {
  const std::size_t chosen = chosen_threads.load();
  return chosen == 0 ? default_threads() : chosen;
}

Result<WalkDoc> read_walk_doc(ProjectFiles& files, const std::string& path, const DocEntry* previous) {
  std::string text = TRY(read_listed(files, path));
  auto parsed = frontmatter::parse_doc(text);
  if (!parsed) {
    return fail(CoreError::Format(project::join_unchecked(files, path).string(), parsed.error()));
  }
  if (!unicode::is_valid_utf8(parsed->body)) {
    return fail(CoreError::Format(project::join_unchecked(files, path).string(), "body is not valid UTF-8"));
  }
  WalkDoc doc{std::move(parsed->front), std::move(parsed->head), std::move(parsed->yaml), std::move(parsed->body),
              std::nullopt, std::nullopt};
  if (previous == nullptr || previous->body != doc.body) doc.measure = project::measure_body(doc.body);
  return doc;
}

ReadAhead::ReadAhead(ProjectFiles& files, std::size_t threads) : files_(files), threads_(std::max<std::size_t>(threads, 1)) {}

ReadAhead::~ReadAhead() { finish(); }

void ReadAhead::finish() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  threads_ = 1;
}

void ReadAhead::enqueue(Docs docs) {
  for (auto& [path, previous] : docs) {
    auto [it, fresh] = tasks_.try_emplace(path);
    if (!fresh) continue;
    it->second = std::make_unique<Task>(Task{std::move(path), previous, State::Queued, std::nullopt});
    queue_.push_back(it->second.get());
  }
}

void ReadAhead::start_workers() {
  while (workers_.size() + 1 < threads_) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      threads_ = workers_.size() + 1;  // no more threads to be had: the walk reads the rest
      break;
    }
  }
}

void ReadAhead::submit(Docs docs) {
  if (threads_ == 1 || docs.empty()) return;
  {
    std::lock_guard hold(mutex_);
    enqueue(std::move(docs));
  }
  queued_.notify_all();
  start_workers();
}

void ReadAhead::submit_gathered(Gather gather) {
  if (threads_ == 1) return;
  {
    std::lock_guard hold(mutex_);
    gather_ = std::move(gather);
  }
  start_workers();
}

Result<WalkDoc> ReadAhead::take(const std::string& path, const DocEntry* previous) {
  std::unique_lock hold(mutex_);
  auto it = tasks_.find(path);
  if (it == tasks_.end() || it->second->state == State::Queued) {
    // Not started: read here (a worker that meets the task later passes it
    // by; one handed over later is known as taken).
    if (it != tasks_.end()) it->second->state = State::Running;
    else tasks_.emplace(path, std::make_unique<Task>(Task{path, previous, State::Running, std::nullopt}));
    hold.unlock();
    return read_walk_doc(files_, path, previous);
  }
  Task& task = *it->second;
  // While a worker reads this one, the walk reads the next ones waiting.
  while (task.state != State::Done) {
    if (run_next(hold)) continue;
    awaited_ = &task;
    done_.wait(hold, [&] { return task.state == State::Done; });
    awaited_ = nullptr;
  }
  return std::move(*task.result);
}

bool ReadAhead::run_next(std::unique_lock<std::mutex>& hold) {
  while (!queue_.empty() && queue_.front()->state != State::Queued) queue_.pop_front();
  if (queue_.empty()) return false;
  Task* task = queue_.front();
  queue_.pop_front();
  task->state = State::Running;
  hold.unlock();
  auto result = read_walk_doc(files_, task->path, task->previous);
  hold.lock();
  task->result = std::move(result);
  task->state = State::Done;
  if (task == awaited_) done_.notify_one();
  return true;
}

void ReadAhead::work() {
  std::unique_lock hold(mutex_);
  if (gather_) {
    auto gather = std::move(gather_);
    gather_ = nullptr;
    hold.unlock();
    gather([this](Docs docs) {
      {
        std::lock_guard handing(mutex_);
        enqueue(std::move(docs));
      }
      queued_.notify_all();
    });
    hold.lock();
  }
  for (;;) {
    queued_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    run_next(hold);
  }
}

}  // namespace zazuv::reconcile
