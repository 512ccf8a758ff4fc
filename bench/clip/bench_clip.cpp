// A web clip of a 2 MiB article page with 20 pictures served on loopback,
// beside `curl` fetching the same page and pictures in one run; then the
// element pre-check, the parse and the whole conversion of a 10 MiB page.

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/fs/disk_file_access.hpp"
#include "common/timing.hpp"
#include "core/assets/picture/codecs.hpp"
#include "core/clip/dom.hpp"
#include "core/clip/element_precheck.hpp"
#include "core/clip/html_to_markdown.hpp"
#include "core/clip/web_clip_job.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"

namespace fs = std::filesystem;
using namespace zazuv;

namespace {

// A noisy picture, so that it does not shrink to nothing.
std::string picture(std::uint32_t seed) {
  assets::Pixels px;
  px.width = 160;
  px.height = 120;
  px.data.resize(160 * 120 * 3);
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& b : px.data) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return assets::codec::encode_png(px).value();
}

std::string paragraph(std::size_t i) {
  return fmt::format(
      "<p>Paragraph {} of the long article, where the keeper writes of weather, ships and the lamp, "
      "with <a href=\"/ref/{}\">a reference</a>, some <em>emphasis</em> and <strong>strong words</strong>, "
      "and enough commas, clauses, and asides to read like prose. The tide came in at noon, the gulls "
      "followed the boats home, and the log records a calm night with a clear sky, a steady wind from the "
      "west and the lamp trimmed twice before dawn, as the rules of the service asked of every keeper.</p>\n",
      i, i);
}

std::string article_page(std::size_t bytes, int pictures) {
  std::string html = "<html><head><title>A Long Article</title><meta name=\"author\" content=\"A. Writer\"></head>"
                     "<body><nav class=\"menu\"><a href=\"/\">Home</a></nav><article>\n";
  for (std::size_t i = 0; html.size() < bytes; ++i) {
    html += paragraph(i);
    if (static_cast<int>(i) < pictures) html += fmt::format("<figure><img src=\"/pic/{}.png\" alt=\"p{}\"></figure>\n", i, i);
  }
  return html + "</article></body></html>";
}

void print(const char* what, double ms, const char* peer, double peer_ms) {
  std::printf("%-34s %9.2f ms   %-26s %9.2f ms   ratio %.2f\n", what, ms, peer, peer_ms, ms / peer_ms);
}

}  // namespace

int main() {
  constexpr int kPictures = 20;
  const std::string page = article_page(2 * 1024 * 1024, kPictures);
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(picture(static_cast<std::uint32_t>(i)));

  httplib::Server server;
  server.Get("/article", [&](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  server.Get(R"(/pic/(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(pictures[std::stoul(req.matches[1])], "image/png");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  const fs::path work = fs::temp_directory_path() / fmt::format("zazuv-bench-clip-{}", ::getpid());
  auto fa = std::make_shared<DiskFileAccess>();
  int run = 0;
  const double clip_ms = bench::best_ms(3, [&] {
    auto project = project::create_project(fa, work / fmt::format("book{}", run++), "Bench");
    if (!project) std::exit(1);
    auto client = net::build_clip_client(net::ClipSettings{}, false);
    if (!client) std::exit(1);
    auto fetcher = std::make_shared<net::HttpFetchClient>(std::move(*client));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto r = research::clip_web_page(*project->handle, fetcher, clip::thread_spawner(), base + "/article", true,
                                     cancel);
    const auto* saved = r ? std::get_if<WebClipResult::Saved>(&r->value) : nullptr;
    if (saved == nullptr || saved->images != kPictures) {
      std::fprintf(stderr, "the clip failed\n");
      std::exit(1);
    }
  });
  std::string cmd = "curl -s --noproxy '*' -o /dev/null " + base + "/article";
  for (int i = 0; i < kPictures; ++i) cmd += fmt::format(" -o /dev/null {}/pic/{}.png", base, i);
  const double curl_ms = bench::best_ms(3, [&] {
    if (std::system(cmd.c_str()) != 0) std::exit(1);
  });
  std::printf("page: %zu bytes, %d pictures\n", page.size(), kPictures);
  print("clip page + 20 pictures", clip_ms, "curl page + 20 pictures", curl_ms);
  server.stop();
  serving.join();
  fs::remove_all(work);

  const std::string big = article_page(10 * 1024 * 1024, 0);
  bool ok = true;
  const double precheck_ms = bench::best_ms(3, [&] { ok = ok && clip::precheck_elements(big); });
  const double parse_ms = bench::best_ms(3, [&] { ok = ok && clip::parse_html(big, 1'000'000).has_value(); });
  const double convert_ms = bench::best_ms(1, [&] { ok = ok && clip::html_to_markdown(big, base).has_value(); });
  if (!ok) {
    std::fprintf(stderr, "the 10 MiB page did not convert\n");
    return 1;
  }
  std::printf("10 MiB page: pre-check %.2f ms, parse %.2f ms, whole conversion %.2f ms (%.1f MB/s)\n", precheck_ms,
              parse_ms, convert_ms, static_cast<double>(big.size()) / 1e3 / convert_ms);
  return 0;
}
