#include "core/export/pdf/engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "base/json/parse.hpp"

extern char** environ;

namespace zazuv::pdf {

namespace {

namespace fs = std::filesystem;

bool is_executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      fs::path candidate = fs::path(std::string(dir)) / std::string(name);
      if (is_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<fs::path> find_driver() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path dir = exe.parent_path();
  for (int up = 0; up < 4 && !dir.empty(); ++up) {
    for (const fs::path& rel : {fs::path("typst/driver.mjs"), fs::path("share/zazuv/typst/driver.mjs")}) {
      fs::path candidate = dir / rel;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

CoreError layout_failed(std::string_view what) { return CoreError::Invalid(fmt::format("PDF layout failed: {}", what)); }

// The line the driver prints once the engine is loaded, before it reads.
constexpr std::string_view kReadyLine = "{\"ready\":true}\n";

// The most of the engine's standard error that a message quotes.
constexpr std::size_t kSaidMax = 2000;

// What the engine printed on its error stream, for a message: without its
// closing line ends and at most kSaidMax bytes of it, cut on a character
// boundary. A start that fails says why at the beginning (node's failed
// assertion, the engine's panic), a layout at the end.
std::string engine_said(std::string_view err, bool beginning) {
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.remove_suffix(1);
  if (err.size() <= kSaidMax) return std::string(err);
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(err[i]) & 0xC0) == 0x80; };
  if (beginning) {
    std::size_t end = kSaidMax;
    while (end > 0 && continuation(end)) --end;
    return std::string(err.substr(0, end)) + "\u2026";
  }
  std::size_t from = err.size() - kSaidMax;
  while (from < err.size() && continuation(from)) ++from;
  return "\u2026" + std::string(err.substr(from));
}

std::string seconds_text(std::chrono::milliseconds t) { return fmt::format("{:g} s", static_cast<double>(t.count()) / 1000); }

// How a child that ended before it was ready ended, from wait's status. A
// SIGKILL is most likely ours, and is not named.
std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return fmt::format("it ended with status {} before it was ready", WEXITSTATUS(status));
  const char* name = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL ? sigabbrev_np(WTERMSIG(status)) : nullptr;
  return name ? fmt::format("it was ended by SIG{} before it was ready", name) : "it ended before it was ready";
}

// The failure of an engine that did not say it was ready: it was not
// within `bound` (timed out), or it ended first, with `status` from wait.
// What it printed says why; without it, how it ended does (node that
// cannot make a thread may abort without a word).
CoreError could_not_start(bool timed_out, std::chrono::milliseconds bound, std::string_view err, int status) {
  std::string said = engine_said(err, true);
  if (timed_out) {
    std::string what = fmt::format("the engine could not start within {}", seconds_text(bound));
    return layout_failed(said.empty() ? what : what + ": " + said);
  }
  if (said.empty()) said = how_it_ended(status);
  return layout_failed("the engine could not start: " + said);
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

// Parses the driver's answer: a JSON line, then the PDF bytes, which are
// taken over from `out`.
Result<EngineAnswer> parse_answer(std::string out, const std::string& err) {
  std::size_t nl = out.find('\n');
  const std::string tail = engine_said(err, false);
  if (nl == std::string::npos)
    return fail(layout_failed(tail.empty() ? "the engine ended without an answer" : tail));
  auto head = json::parse(std::string_view(out).substr(0, nl));
  if (!head || !head->is_object()) return fail(layout_failed("the engine's answer is not readable"));
  EngineAnswer a;
  const json::Value* ok = head->find("ok");
  a.ok = ok && ok->is_bool() && ok->as_bool();
  if (!a.ok) {
    if (const json::Value* s = head->find("stage"); s && s->is_string()) a.stage = s->as_string();
    if (const json::Value* e = head->find("errors"); e && e->is_array())
      for (const json::Value& m : e->as_array())
        if (m.is_string()) a.errors.push_back(m.as_string());
    if (a.stage != "export") a.stage = "layout";
    return a;
  }
  const json::Value* pages = head->find("pages");
  const json::Value* length = head->find("length");
  if (!pages || !pages->is_number() || !length || !length->is_number() || !length->as_number().is_integer())
    return fail(layout_failed("the engine's answer is not readable"));
  std::uint64_t len = length->as_number().as_uint();
  if (out.size() - nl - 1 != len) return fail(layout_failed("the engine's answer was cut short"));
  a.pages = static_cast<std::uint32_t>(pages->as_number().as_double());
  a.pdf = std::move(out);
  a.pdf.erase(0, nl + 1);
  return a;
}

// The length the answer's first line announces: 0 for an answer without a
// PDF, none while the line is incomplete, -1 when it is not readable.
std::optional<long long> announced_length(std::string_view out) {
  std::size_t nl = out.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  auto head = json::parse(out.substr(0, nl));
  if (!head || !head->is_object()) return -1;
  const json::Value* ok = head->find("ok");
  if (!ok || !ok->is_bool()) return -1;
  if (!ok->as_bool()) return 0;
  const json::Value* length = head->find("length");
  if (!length || !length->is_number() || !length->as_number().is_integer()) return -1;
  return static_cast<long long>(length->as_number().as_uint());
}

// A field of /proc/PID/status in KiB, or 0.
long status_kb(pid_t pid, std::string_view field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

// How much of the child's error stream is kept while it runs.
constexpr std::size_t kErrKept = 4096;

// How often the child's resident size is looked at while it works.
constexpr std::chrono::milliseconds kMemorySampleGap{100};

// The engine's answer pipe, and the most one read takes of it.
constexpr int kAnswerPipeSize = 1 << 20;
// An announced length up to this is reserved at once; a larger one grows
// as it comes.
constexpr long long kLargestReserved = 1LL << 28;

// Children of the engine session are started from this one thread, which
// lives as long as the program: the kernel ends such a child when the
// thread that started it ends, and a compile's own thread may end any time.
class Starter {
 public:
  static Starter& instance() {
    static Starter* s = new Starter;  // never destroyed: its thread serves until exit
    return *s;
  }
  // Runs `job` on the starter thread and waits for it; on this thread when
  // the starter thread cannot be had.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mu_);
    if (!started_ && !start()) {
      lock.unlock();
      job();
      return;
    }
    cv_.wait(lock, [&] { return job_ == nullptr; });
    bool done = false;
    job_ = &job;
    done_ = &done;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done; });
  }

 private:
  Starter() = default;
  // Called with the lock held: the thread waits for it before its first job.
  bool start() {
    try {
      std::thread([this] {
        std::unique_lock lock(mu_);
        for (;;) {
          cv_.wait(lock, [&] { return job_ != nullptr; });
          (*job_)();
          *done_ = true;
          job_ = nullptr;
          done_ = nullptr;
          cv_.notify_all();
        }
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  const std::function<void()>* job_ = nullptr;
  bool* done_ = nullptr;
};

void block_sigpipe(sigset_t& old_set) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
}

// Takes away a SIGPIPE raised while it was blocked, then restores the mask.
void restore_sigpipe(const sigset_t& old_set) {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  timespec zero{};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
}

}  // namespace

Result<EngineLocation> locate_engine() {
  std::optional<fs::path> node = find_on_path("node");
  if (!node) node = find_on_path("nodejs");
  std::optional<fs::path> driver = find_driver();
  if (!node && !driver)
    return fail(layout_failed("the typesetting engine is not installed: neither node nor typst/driver.mjs was found"));
  if (!node) return fail(layout_failed("the typesetting engine needs node, which was not found on PATH"));
  if (!driver)
    return fail(layout_failed("the typesetting engine's driver typst/driver.mjs was not found beside the program"));
  fs::path engine = driver->parent_path() / "node_modules/@myriaddreamin/typst-ts-node-compiler";
  std::error_code ec;
  if (!fs::is_directory(engine, ec))
    return fail(layout_failed(fmt::format("the Typst engine's packages are not installed in {}",
                                          (driver->parent_path() / "node_modules").string())));
  return EngineLocation{*node, *driver};
}

std::string encode_bundle(const std::vector<BundleEntry>& bundle) {
  std::size_t size = 16;
  for (const BundleEntry& e : bundle) size += e.bytes.size() + e.path.size() + 32;
  std::string out;
  out.reserve(size);
  for (const BundleEntry& e : bundle) {
    const char* kind = e.kind == BundleEntry::Kind::main   ? "main"
                       : e.kind == BundleEntry::Kind::font ? "font"
                       : e.kind == BundleEntry::Kind::drop ? "drop"
                                                           : "file";
    out += fmt::format("{} {} {}\n", kind, e.bytes.size(), e.path);
    out.append(e.bytes);
  }
  out += "end 0 -\n";
  return out;
}

Result<EngineAnswer> run_engine(const EngineLocation& where, const std::vector<BundleEntry>& bundle,
                                const EngineCancel& cancel) {
  const std::string input = encode_bundle(bundle);
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return fail(layout_failed(fmt::format("the engine could not be started: {}", std::strerror(errno))));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  std::string node = where.node.string();
  std::string driver = where.driver.string();
  const char* argv[] = {node.c_str(), driver.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, node.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(layout_failed(fmt::format("{} could not be started: {}", node, std::strerror(rc))));
  in_r.close();
  out_w.close();
  err_w.close();
  ::fcntl(in_w.fd, F_SETFL, O_NONBLOCK);

  // A child that dies while we write must not end this process: SIGPIPE is
  // held back for this thread and a pending one taken away afterwards.
  sigset_t old_set;
  block_sigpipe(old_set);

  std::string out, err;
  std::size_t sent = 0;
  bool killed = false;
  bool broken = false;
  bool late = false;  // not ready within the start bound
  const auto start_deadline = std::chrono::steady_clock::now() + kEngineStartTime;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // The ready line is the first thing out; whether it is that line is
    // looked at with the answer. The bound is judged on what the pipe held
    // once it had passed.
    const bool waiting = out.size() < kReadyLine.size() && out.find('\n') == std::string::npos;
    const bool past = waiting && std::chrono::steady_clock::now() >= start_deadline;
    pollfd fds[3];
    int n = 0;
    int i_in = -1, i_out = -1, i_err = -1;
    if (in_w.fd >= 0) { i_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    if (out_r.fd >= 0) { i_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { i_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    int ready = ::poll(fds, static_cast<nfds_t>(n), past ? 0 : 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      broken = true;
      break;
    }
    if (i_in >= 0 && fds[i_in].revents != 0) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        in_w.close();
      } else {
        ssize_t w = ::write(in_w.fd, input.data() + sent, std::min<std::size_t>(input.size() - sent, 1 << 20));
        if (w > 0) sent += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR) in_w.close();
        if (sent == input.size()) in_w.close();
      }
    }
    auto drain = [&](int idx, Fd& fd, std::string& into) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(fd.fd, buf, sizeof buf);
      if (r > 0) into.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR)) fd.close();
    };
    drain(i_out, out_r, out);
    drain(i_err, err_r, err);
    if (err.size() > (1u << 20)) err.erase(0, err.size() - (1u << 16));
    if (past && out.size() < kReadyLine.size() && out.find('\n') == std::string::npos) {
      ::kill(pid, SIGKILL);
      late = true;
      break;
    }
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  restore_sigpipe(old_set);
  if (killed) return fail(CoreError::Invalid("the compile was cancelled"));
  if (broken) return fail(layout_failed("the engine's pipes failed"));
  if (late || (out.size() < kReadyLine.size() && kReadyLine.starts_with(out)))
    return fail(could_not_start(late, kEngineStartTime, err, status));
  if (!out.starts_with(kReadyLine)) return fail(layout_failed("the engine's answer is not readable"));
  out.erase(0, kReadyLine.size());
  Result<EngineAnswer> answer = parse_answer(std::move(out), err);
  if (answer) answer->peak_rss_kb = usage.ru_maxrss;
  return answer;
}

// --- The engine session ------------------------------------------------

EngineSession::EngineSession() : EngineSession(Limits{}) {}

EngineSession::EngineSession(Limits limits) : limits_(limits) {}

EngineSession::~EngineSession() { stop(); }

EngineSession& EngineSession::shared() {
  // Made on first use and ended at exit; the child goes with it.
  static EngineSession* session = [] {
    auto* s = new EngineSession;
    std::atexit([] { shared().close(); });
    return s;
  }();
  return *session;
}

void EngineSession::stop() {
  // At exit a compile may still hold the turn: the child is ended at once
  // all the same, and that compile sees it gone.
  std::unique_lock lock(turn_, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (pid_t pid = pid_.load(); pid > 0) ::kill(pid, SIGKILL);
    return;
  }
  end_child();
}

void EngineSession::warm(const EngineLocation& where) {
  std::unique_lock lock(turn_, std::try_to_lock);
  if (!lock.owns_lock() || closed_.load()) return;  // a compile is at work, or the program is ending
  if (pid_t pid = pid_.load(); pid > 0) {
    const bool ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
    if (ended) pid_.store(0);
    if (!ended && where == where_) return;
    end_child();
  }
  (void)start(where);  // a failure here is the compile's to report
}

void EngineSession::close() {
  closed_.store(true);
  stop();
}

void EngineSession::end_child() {
  pid_t pid = pid_.exchange(0);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (int* fd : {&in_, &out_, &err_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  files_.clear();
  main_.reset();
  ready_ = false;
}

Result<void> EngineSession::start(const EngineLocation& where) {
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w))
    return fail(layout_failed(fmt::format("the engine could not be started: {}", std::strerror(errno))));
  std::string node = where.node.string();
  std::string driver = where.driver.string();
  const char* argv[] = {node.c_str(), driver.c_str(), nullptr};
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  int spawn_errno = 0;
  Starter::instance().run([&] {
    pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe between fork and exec.
      ::dup2(in_r.fd, 0);
      ::dup2(out_w.fd, 1);
      ::dup2(err_w.fd, 2);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::execve(node.c_str(), const_cast<char* const*>(argv), environ);
      ::_exit(127);
    }
    if (pid < 0) spawn_errno = errno;
  });
  if (pid < 0) return fail(layout_failed(fmt::format("{} could not be started: {}", node, std::strerror(spawn_errno))));
  in_ = std::exchange(in_w.fd, -1);
  out_ = std::exchange(out_r.fd, -1);
  err_ = std::exchange(err_r.fd, -1);
  ::fcntl(in_, F_SETFL, O_NONBLOCK);
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  // A book's PDF is megabytes: a wider pipe takes it in a few writes and
  // reads, not a hundred. Where the system allows less, the default stays.
  ::fcntl(out_, F_SETPIPE_SZ, kAnswerPipeSize);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
  pid_.store(pid);
  started_.fetch_add(1);
  started_at_ = std::chrono::steady_clock::now();
  ready_ = false;
  where_ = where;
  fonts_given_ = false;
  files_.clear();
  main_.reset();
  return {};
}

std::string EngineSession::request_for(const std::vector<BundleEntry>& bundle, bool fresh,
                                       std::map<std::string, hash::Digest>& files,
                                       std::optional<hash::Digest>& main) const {
  std::vector<BundleEntry> request;
  std::set<std::string_view> present;
  for (const BundleEntry& e : bundle) {
    switch (e.kind) {
      case BundleEntry::Kind::font:
        if (fresh) request.push_back(e);
        break;
      case BundleEntry::Kind::main: {
        hash::Digest d = hash::blake3(e.bytes);
        if (main != d) request.push_back(e);
        main = d;
        break;
      }
      case BundleEntry::Kind::file: {
        present.insert(e.path);
        hash::Digest d = hash::blake3(e.bytes);
        auto [it, added] = files.try_emplace(e.path, d);
        if (added || it->second != d) request.push_back(e);
        it->second = d;
        break;
      }
      case BundleEntry::Kind::drop:
        break;
    }
  }
  for (auto it = files.begin(); it != files.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    request.push_back({BundleEntry::Kind::drop, it->first, {}});
    it = files.erase(it);
  }
  return encode_bundle(request);
}

bool EngineSession::read_err(std::string& err, bool keep_start) {
  char buf[4096];
  const ssize_t r = ::read(err_, buf, sizeof buf);
  if (r > 0) {
    const auto n = static_cast<std::size_t>(r);
    if (keep_start) {
      err.append(buf, std::min(n, kErrKept - std::min(err.size(), kErrKept)));
    } else {
      err.append(buf, n);
      if (err.size() > kErrKept) err.erase(0, err.size() - kErrKept / 2);
    }
    return true;
  }
  if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
    // A closed error stream stays readable at its end: left in the set,
    // it would wake every poll at once for the rest of the layout.
    ::close(err_);
    err_ = -1;
  }
  return false;
}

EngineSession::Outcome EngineSession::await_ready(const EngineCancel& cancel, std::string& err) {
  const auto deadline = started_at_ + limits_.start_time;
  std::string line;
  char buf[64];
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Outcome::cancelled;
    // The bound is judged only on what the pipes held after it passed: a
    // child started ahead of a compile whose book took long to read has
    // long been ready, and its line waits in the pipe.
    const auto now = std::chrono::steady_clock::now();
    const bool late = now >= deadline;
    const auto left = late ? std::chrono::milliseconds(0)
                           : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 50))) < 0) {
      if (errno == EINTR) continue;
      return Outcome::broken;
    }
    if (fds[1].revents != 0) read_err(err, true);
    if (fds[0].revents != 0) {
      const ssize_t r = ::read(out_, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return Outcome::died;
      if (r > 0) line.append(buf, static_cast<std::size_t>(r));
      // Nothing but the ready line comes before the first request.
      if (line == kReadyLine) return Outcome::ready;
      if (!kReadyLine.starts_with(line)) return Outcome::broken;
      // More of the line may be in the pipe already.
      if (late && r > 0) continue;
    }
    if (late) return Outcome::timed_out;
  }
}

int EngineSession::end_child_reading_err(std::string& err, bool keep_start) {
  int status = 0;
  if (pid_t pid = pid_.exchange(0); pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Once the child is reaped, all it wrote is in the pipe.
  while (err_ >= 0 && read_err(err, keep_start)) {
  }
  end_child();
  return status;
}

CoreError EngineSession::not_started(Outcome outcome, std::string& err) {
  const int status = end_child_reading_err(err, true);
  if (outcome == Outcome::cancelled) return CoreError::Invalid("the compile was cancelled");
  if (outcome == Outcome::broken) return layout_failed("the engine's answer is not readable");
  return could_not_start(outcome == Outcome::timed_out, limits_.start_time, err, status);
}

EngineSession::Outcome EngineSession::exchange(const std::string& request, const EngineCancel& cancel,
                                               std::string& out, std::string& err) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.answer_time;
  auto next_sample = std::chrono::steady_clock::now() + kMemorySampleGap;
  out.clear();
  std::size_t sent = 0;
  bool writing = true;
  std::optional<long long> length;  // of the PDF, once the first line is in
  std::size_t nl = std::string::npos;
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return Outcome::cancelled;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Outcome::timed_out;
    // The resident size is looked at while the child lays out, not only
    // after its answer, so a book that needs more than the bound ends
    // before the machine runs short of memory.
    if (now >= next_sample) {
      if (status_kb(pid_.load(), "VmRSS") > limits_.memory_kb) return Outcome::too_big;
      next_sample = now + kMemorySampleGap;
    }
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {writing ? in_ : -1, POLLOUT, 0}};
    int ready = ::poll(fds, 3, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Outcome::broken;
    }
    if (writing && fds[2].revents != 0) {
      if (fds[2].revents & (POLLERR | POLLHUP)) return Outcome::died;
      ssize_t w = ::write(in_, request.data() + sent, std::min<std::size_t>(request.size() - sent, 1 << 20));
      if (w > 0) sent += static_cast<std::size_t>(w);
      else if (w < 0 && errno == EPIPE) return Outcome::died;
      else if (w < 0 && errno != EAGAIN && errno != EINTR) return Outcome::broken;
      if (sent == request.size()) writing = false;
    }
    if (fds[1].revents != 0) read_err(err, false);
    if (fds[0].revents != 0) {
      // The answer is read straight into `out`, the PDF's room made once
      // its length is known.
      std::size_t want = static_cast<std::size_t>(kAnswerPipeSize);
      if (length) want = std::clamp<std::size_t>(nl + 1 + static_cast<std::size_t>(*length) - out.size(), 1, want);
      if (out.capacity() - out.size() < want) out.reserve(out.size() + want);
      const std::size_t room = out.capacity() - out.size();
      ssize_t r = 0;
      out.resize_and_overwrite(out.size() + room, [&](char* p, std::size_t n) {
        const std::size_t have = n - room;
        r = ::read(out_, p + have, room);
        return have + static_cast<std::size_t>(std::max<ssize_t>(r, 0));
      });
      if (r == 0) return Outcome::died;
      if (r < 0 && errno != EAGAIN && errno != EINTR) return Outcome::died;
      if (!length) {
        length = announced_length(out);
        if (!length) continue;
        if (*length < 0) return Outcome::broken;
        nl = out.find('\n');
        if (*length <= kLargestReserved) out.reserve(nl + 1 + static_cast<std::size_t>(*length));
      }
      const std::size_t have = out.size() - nl - 1;
      if (have > static_cast<std::size_t>(*length)) return Outcome::broken;
      if (have == static_cast<std::size_t>(*length)) {
        if (writing) return Outcome::broken;  // an answer before the whole request
        return Outcome::answered;
      }
    }
  }
}

Result<EngineAnswer> EngineSession::run(const EngineLocation& where, const std::vector<BundleEntry>& bundle,
                                        const EngineCancel& cancel) {
  std::unique_lock lock(turn_, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(50)))
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(CoreError::Invalid("the compile was cancelled"));

  hash::Blake3 fonts_hash;
  for (const BundleEntry& e : bundle)
    if (e.kind == BundleEntry::Kind::font) {
      const hash::Digest d = hash::blake3(e.bytes);
      fonts_hash.update(e.path);
      fonts_hash.update(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }
  const hash::Digest fonts = fonts_hash.finalize();
  if (pid_.load() > 0 && (where != where_ || (fonts_given_ && fonts != fonts_))) end_child();

  sigset_t old_set;
  block_sigpipe(old_set);
  struct Restore {
    const sigset_t& set;
    ~Restore() { restore_sigpipe(set); }
  } restore{old_set};

  std::string err;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A child that ended while idle is reaped and replaced.
    if (pid_t pid = pid_.load(); pid > 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid_.store(0);
        end_child();
      }
    }
    if (pid_.load() == 0) {
      if (closed_.load()) return fail(layout_failed("the program is closing"));
      TRY(start(where));
    }
    if (!ready_) {
      err.clear();
      const Outcome o = await_ready(cancel, err);
      if (o != Outcome::ready) return fail(not_started(o, err));
      ready_ = true;
    }
    // A child started ahead of its first compile has no fonts yet.
    const bool fresh = !fonts_given_;
    fonts_ = fonts;
    fonts_given_ = true;
    std::map<std::string, hash::Digest> files = files_;
    std::optional<hash::Digest> main = main_;
    const std::string request = request_for(bundle, fresh, files, main);
    std::string out;
    err.clear();
    switch (exchange(request, cancel, out, err)) {
      case Outcome::answered: {
        // A request the driver refused changed nothing; its child is let
        // go all the same, so that the next compile starts from a known
        // state.
        auto parsed = json::parse(std::string_view(out).substr(0, out.find('\n')));
        const json::Value* applied = parsed && parsed->is_object() ? parsed->find("applied") : nullptr;
        const bool taken = applied && applied->is_bool() && applied->as_bool();
        files_ = std::move(files);
        main_ = main;
        Result<EngineAnswer> answer = parse_answer(std::move(out), err);
        const pid_t pid = pid_.load();
        if (answer) answer->peak_rss_kb = status_kb(pid, "VmHWM");
        if (!taken || status_kb(pid, "VmRSS") > limits_.memory_kb) end_child();
        return answer;
      }
      case Outcome::died:
        // Its end can be seen on its input before its last words are read.
        end_child_reading_err(err, false);
        continue;
      case Outcome::timed_out:
        end_child();
        return fail(layout_failed(fmt::format("the engine did not answer within {}", seconds_text(limits_.answer_time))));
      case Outcome::cancelled:
        end_child();
        return fail(CoreError::Invalid("the compile was cancelled"));
      case Outcome::ready:  // not an exchange's
      case Outcome::broken:
        end_child();
        return fail(layout_failed("the engine's answer is not readable"));
      case Outcome::too_big:
        end_child();
        return fail(
            layout_failed(fmt::format("the engine needed more than {} MiB of memory", limits_.memory_kb / 1024)));
    }
  }
  const std::string tail = engine_said(err, false);
  return fail(layout_failed(tail.empty() ? "the engine stopped without an answer" : "the engine stopped: " + tail));
}

}  // namespace zazuv::pdf
