#include "core/export/pdf/engine.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Parses the driver's answer: a JSON line, then the PDF bytes.
Result<EngineAnswer> parse_answer(const std::string& out, const std::string& err) {
  std::size_t nl = out.find('\n');
  std::string tail = err.size() > 2000 ? err.substr(err.size() - 2000) : err;
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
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
  a.pdf = out.substr(nl + 1);
  return a;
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
    const char* kind = e.kind == BundleEntry::Kind::main ? "main" : e.kind == BundleEntry::Kind::font ? "font" : "file";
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
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

  std::string out, err;
  std::size_t sent = 0;
  bool killed = false;
  bool broken = false;
  char buf[65536];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    if (cancel && cancel->load(std::memory_order_relaxed)) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[3];
    int n = 0;
    int i_in = -1, i_out = -1, i_err = -1;
    if (in_w.fd >= 0) { i_in = n; fds[n++] = {in_w.fd, POLLOUT, 0}; }
    if (out_r.fd >= 0) { i_out = n; fds[n++] = {out_r.fd, POLLIN, 0}; }
    if (err_r.fd >= 0) { i_err = n; fds[n++] = {err_r.fd, POLLIN, 0}; }
    int ready = ::poll(fds, static_cast<nfds_t>(n), 50);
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
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  timespec zero{};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (killed) return fail(CoreError::Invalid("the compile was cancelled"));
  if (broken) return fail(layout_failed("the engine's pipes failed"));
  Result<EngineAnswer> answer = parse_answer(out, err);
  if (answer) answer->peak_rss_kb = usage.ru_maxrss;
  return answer;
}

}  // namespace zazuv::pdf
