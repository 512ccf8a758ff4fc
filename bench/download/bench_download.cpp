// A 10 MiB download from a loopback server: our transfer (net::perform,
// 64 KiB pieces handed to a callback that drops them, as -o /dev/null
// does) beside `curl -s -o /dev/null` of the same address, as the best
// wall time of several runs in the same run; curl's time on an empty
// answer, its start-up, is taken off its figure. Plain HTTP, so that the
// figure is the transfer's and not the handshake's. net::collect, which
// also keeps the bytes in memory, is shown beside them.
//
//   bench_download RUNS

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/timing.hpp"
#include "core/net/http.hpp"

extern char** environ;

namespace {

constexpr std::size_t kSize = 10u << 20;

void run_curl(const std::string& url) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string a0 = "curl", a1 = "-s", a2 = "-o", a3 = "/dev/null", a4 = url;
  char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  pid_t pid = -1;
  int status = 0;
  if (::posix_spawnp(&pid, "curl", &actions, nullptr, args, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "download: curl did not run\n");
    std::exit(1);
  }
  ::posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string body(kSize, 'z');
  httplib::Server server;
  server.Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto transfer = [&] {
    zazuv::net::Transfer t;
    t.request.url = base + "/big";
    t.proxy = zazuv::net::ProxyMode::none;
    t.limits.max_body = kSize;
    return t;
  };
  std::size_t got = 0;
  auto ours = [&] {
    auto t = transfer();
    got = 0;
    t.on_chunk = [&got](std::string_view piece) {
      got += piece.size();
      return true;
    };
    if (!zazuv::net::perform(std::move(t))) got = 0;
  };
  auto collected = [&] {
    auto r = zazuv::net::collect(transfer());
    got = r ? r->body.size() : 0;
  };
  ours();
  const std::size_t streamed = got;
  collected();
  if (streamed != kSize || got != kSize) {
    std::fprintf(stderr, "download: our transfer got %zu and %zu bytes\n", streamed, got);
    return 1;
  }
  const double ours_ms = zazuv::bench::best_ms(runs, ours);
  const double collect_ms = zazuv::bench::best_ms(runs, collected);
  const double curl_ms = zazuv::bench::best_ms(runs, [&] { run_curl(base + "/big"); });
  const double start_ms = zazuv::bench::best_ms(runs, [&] { run_curl(base + "/empty"); });
  const double peer_ms = std::max(curl_ms - start_ms, 0.001);
  std::printf("10 MiB over loopback HTTP: ours %.2f ms, curl -o /dev/null %.2f ms (%.2f less %.2f start-up), ratio %.2f\n",
              ours_ms, peer_ms, curl_ms, start_ms, ours_ms / peer_ms);
  std::printf("  collected into memory: %.2f ms\n", collect_ms);
  server.stop();
  thread.join();
  return 0;
}
