// A web clip of a 2 MiB article page with 20 pictures served on loopback,
// beside `curl` fetching the same page and pictures in one run; then the
// element pre-check, the parse and the whole conversion of a 10 MiB page.
//
// The clip asks for compressed bodies, so curl is run with --compressed
// and both get the same bytes: the page gzip-compressed at level 6 (what
// web servers use by default), made once before the runs as a server's
// precompressed file is, and the pictures as they are. A second pair asks
// the server for no compression at all.

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <type_traits>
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

// What the server sends for a client that accepts gzip.
std::string gzip_level6(const std::string& bytes) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::exit(1);
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::exit(1);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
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
  std::printf("    goal ≤ 1.0×: %s\n", ms <= peer_ms ? "met" : "not met");
}

}  // namespace

int main() {
  constexpr int kPictures = 20;
  const std::string page = article_page(2 * 1024 * 1024, kPictures);
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i) pictures.push_back(picture(static_cast<std::uint32_t>(i)));

  const std::string page_gz = gzip_level6(page);

  // httplib would compress text itself, at brotli's slowest level, for a
  // client that accepts it: the handlers see what the client accepts, and
  // the library never does.
  httplib::Server server;
  std::atomic<bool> compress{true};
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& headers = const_cast<httplib::Request&>(req).headers;
    const auto accept = headers.find("Accept-Encoding");
    const bool gzip = accept != headers.end() && accept->second.find("gzip") != std::string::npos;
    headers.erase("Accept-Encoding");
    headers.emplace("X-Bench-Gzip", gzip ? "1" : "0");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.Get("/article", [&](const httplib::Request& req, httplib::Response& res) {
    if (compress && req.get_header_value("X-Bench-Gzip") == "1") {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(page_gz, "text/html");
    } else {
      res.set_content(page, "text/html");
    }
  });
  server.Get(R"(/pic/(\d+)\.png)", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(pictures[std::stoul(req.matches[1])], "image/png");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  const fs::path work = fs::temp_directory_path() / fmt::format("zazuv-bench-clip-{}", ::getpid());
  auto fa = std::make_shared<DiskFileAccess>();
  int run = 0;
  // Each clip goes into a new project, made before the clock starts: making
  // it (a history, durable writes) is no part of the clip.
  using Created = std::decay_t<decltype(*project::create_project(fa, work, ""))>;
  std::optional<Created> project;
  auto new_project = [&] {
    project.reset();
    auto made = project::create_project(fa, work / fmt::format("book{}", run++), "Bench");
    if (!made) std::exit(1);
    project.emplace(std::move(*made));
  };
  auto clip_once = [&] {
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
  };
  std::string pictures_cmd;
  for (int i = 0; i < kPictures; ++i) pictures_cmd += fmt::format(" -o /dev/null {}/pic/{}.png", base, i);
  const std::string curl_plain = "curl -s --noproxy '*' -o /dev/null " + base + "/article" + pictures_cmd;
  const std::string curl_compressed = "curl -s --compressed --noproxy '*' -o /dev/null " + base + "/article" + pictures_cmd;
  auto curl_once = [](const std::string& cmd) {
    return [&cmd] {
      if (std::system(cmd.c_str()) != 0) std::exit(1);
    };
  };

  std::printf("page: %zu bytes (%zu gzip-compressed at level 6), %d pictures\n", page.size(), page_gz.size(),
              kPictures);
  // The first clip of a process also pays for its allocator's growth and
  // first page faults, which a running program has behind it.
  new_project();
  clip_once();
  const double clip_gz_ms = bench::best_ms_after(3, new_project, clip_once);
  const double curl_gz_ms = bench::best_ms(3, curl_once(curl_compressed));
  print("clip, page gzip + 20 pictures", clip_gz_ms, "curl --compressed, same", curl_gz_ms);
  compress = false;
  const double clip_ms = bench::best_ms_after(3, new_project, clip_once);
  const double curl_ms = bench::best_ms(3, curl_once(curl_plain));
  print("clip, page plain + 20 pictures", clip_ms, "curl, same", curl_ms);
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
