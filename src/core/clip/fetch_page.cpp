/*
 * Fetches an address and turns the answer into a page to save: an article, a plain text, or a file
 * kept as its bytes. The media type picks the branch, and types outside the handled ones fail as
 * unsupported. Each fetch runs as a spawned task that reports through a shared channel, while the
 * caller waits in short steps so that a cancel gets through. For articles, the pictures linked in
 * the Markdown are then fetched one after another through the same waiting path, and their links
 * can be rewritten once their new places are known.
 */
#include "core/clip/fetch_page.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/assets/data_url.hpp"
#include "core/assets/image_scan.hpp"
#include "core/clip/article_thread.hpp"
#include "core/clip/ascii_text.hpp"
#include "core/clip/url_text.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::clip {
namespace {

// Setting the cancel flag wakes nobody, so the waiter looks at it again after at most about this
// long.
constexpr auto kWaitStep = std::chrono::milliseconds(25);

// The mutex guards both `done` and `result`. `done` with no result means that the task ended or
// was dropped without an answer.
struct Channel {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<net::ClipResult<net::FetchedBody>> result;
};

// Closes the channel when the task goes, run or not, so the waiter never
// waits for a task that was dropped.
struct ChannelCloser {
  std::shared_ptr<Channel> channel;
  ChannelCloser(std::shared_ptr<Channel> c) : channel(std::move(c)) {}
  ChannelCloser(ChannelCloser&&) = default;
  ChannelCloser& operator=(ChannelCloser&&) = default;
  ~ChannelCloser() {
    if (!channel) return;
    std::lock_guard lock(channel->mutex);
    channel->done = true;
    channel->ready.notify_all();
  }
};

Failure failure(ClipFailure f, std::optional<std::string> detail = std::nullopt) { return {f, std::move(detail)}; }

bool cancelled(const net::CancelFlag& cancel) { return cancel && cancel->load(); }

std::string strip_extension(std::string_view name) { return research::file_stem(name); }

// An address whose path yields no usable file name gives a file called "download".
ClipPage file_outcome(const net::FetchedBody& body, std::string_view ext) {
  std::string name = unicode::trim_white_space(strip_extension(path_file_name(body.final_url)));
  if (name.empty()) name = "download";
  return FilePage{body.final_url, std::move(name), std::string(ext), body.body};
}

// Threads are kept, finished or not, until the last copy of the spawner goes, and that then blocks
// until all have ended. The last copy must not be dropped on one of these threads, which would
// have to join itself.
struct ThreadPool {
  std::mutex mutex;
  std::vector<std::thread> threads;
  ~ThreadPool() {
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

TaskSpawner thread_spawner() {
  auto pool = std::make_shared<ThreadPool>();
  return [pool](std::function<void()> task) {
    std::lock_guard lock(pool->mutex);
    try {
      pool->threads.emplace_back(std::move(task));
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the caller is told
    }
    return true;
  };
}

// Runs one fetch as a task and waits for its answer or for a cancel. A task that could not start,
// or went away without a result, is reported as offline with kFetchStopped.
net::ClipResult<net::FetchedBody> fetch_waiting(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                                const std::string& url, net::FetchKind kind,
                                                const net::CancelFlag& cancel, std::optional<std::string> page_url) {
  if (cancelled(cancel)) return std::unexpected(failure(ClipFailure::cancelled));
  auto channel = std::make_shared<Channel>();
  // Held by shared_ptr because std::function needs a copyable callable and the closer can only be
  // moved; the channel closes when the last holder lets go.
  auto closer = std::make_shared<ChannelCloser>(channel);
  // The task shares the client: a cancelled wait returns before the fetch
  // has seen the flag.
  const bool started = spawn([closer, client, url, kind, cancel, page_url]() mutable {
    auto r = client->fetch(url, kind, cancel, page_url ? std::optional<std::string_view>(*page_url) : std::nullopt);
    {
      std::lock_guard lock(closer->channel->mutex);
      closer->channel->result = std::move(r);
    }
    // Has to come after the block above has released the mutex, since the closer's destructor
    // locks it again, and after the result is stored, since closing tells the waiter to read it.
    closer.reset();
  });
  // The caller gives up its own hold before waiting; otherwise a dropped task would leave the
  // channel open and the loop below would run until a cancel.
  closer.reset();
  if (!started) return std::unexpected(failure(ClipFailure::offline, std::string(kFetchStopped)));
  std::unique_lock lock(channel->mutex);
  while (!channel->done) {
    // The task may still be fetching at this point; the channel lives on through the closer it
    // holds, and its late result is discarded with it.
    if (cancelled(cancel)) return std::unexpected(failure(ClipFailure::cancelled));
    channel->ready.wait_for(lock, kWaitStep);
  }
  if (!channel->result) return std::unexpected(failure(ClipFailure::offline, std::string(kFetchStopped)));
  return std::move(*channel->result);
}

std::expected<ClipPage, Failure> fetch_page(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                            const net::ParsedUrl& url, bool images, const net::CancelFlag& cancel) {
  auto fetched = fetch_waiting(client, spawn, url.href(), net::FetchKind::page, cancel);
  if (!fetched) return std::unexpected(std::move(fetched).error());
  const net::FetchedBody& body = *fetched;
  const net::ClipSettings& limits = client->settings();
  // The type the fetch reports wins; the bytes are sniffed only when it reports none.
  const std::optional<std::string> mime = body.mime ? body.mime : net::sniff_mime(body.body);
  if (!mime) return std::unexpected(failure(ClipFailure::unsupported, "unknown"));
  if (*mime == "text/html" || *mime == "application/xhtml+xml") {
    // The page limit can be applied only now that the type is known; it holds for HTML and plain
    // text, not for the file types below.
    if (body.body.size() > limits.page_limit) return std::unexpected(failure(ClipFailure::too_large));
    const std::string html = net::decode_text(body.body, body.charset, true);
    auto page = extract_article(html, body.final_url);
    if (!page) return std::unexpected(std::move(page).error());
    ArticlePage article{body.final_url, page->title, page->byline, page->site_name, page->markdown, {}};
    if (images) {
      auto pictures = collect_pictures(client, spawn, article.markdown, body.final_url, cancel);
      if (!pictures) return std::unexpected(std::move(pictures).error());
      article.pictures = std::move(*pictures);
    }
    return article;
  }
  if (*mime == "text/plain") {
    if (body.body.size() > limits.page_limit) return std::unexpected(failure(ClipFailure::too_large));
    TextPage text{body.final_url, {}, net::decode_text(body.body, body.charset, false)};
    // The title comes from the file name in the address, and from the host when that leaves
    // nothing.
    text.title = research::collapse_spaces_clip(strip_extension(path_file_name(body.final_url)), 200);
    if (text.title.empty()) text.title = url_host(body.final_url);
    return text;
  }
  if (*mime == "application/pdf") {
    if (!body.body.starts_with("%PDF-")) return std::unexpected(failure(ClipFailure::unsupported, *mime));
    return file_outcome(body, "pdf");
  }
  const std::pair<std::string_view, std::string_view> pictures[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};
  for (const auto& [type, ext] : pictures) {
    if (*mime != type) continue;
    // The bytes must agree with the declared type: an answer of image/png whose content sniffs as
    // a GIF is unsupported, not saved under either extension.
    const auto sniffed = naming::sniff_image(body.body);
    if (!sniffed || *sniffed != ext) return std::unexpected(failure(ClipFailure::unsupported, *mime));
    return file_outcome(body, ext);
  }
  return std::unexpected(failure(ClipFailure::unsupported, *mime));
}

// Gives one entry for each distinct link target, in order of first appearance. A picture that
// could not be had stays in the list without bytes; only a cancel fails the whole call.
std::expected<std::vector<ClipPicture>, Failure> collect_pictures(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                                                  std::string_view markdown,
                                                                  std::string_view page_url,
                                                                  const net::CancelFlag& cancel) {
  const net::ClipSettings& limits = client->settings();
  // A page on a local host may link to pictures on local hosts; for other pages such pictures are
  // listed without being fetched.
  const bool page_local = net::is_local_host(page_url);
  std::vector<ClipPicture> out;
  std::unordered_set<std::string> seen;
  std::uint32_t attempts = 0;
  for (const assets::ImageLink& link : assets::find_image_links(markdown)) {
    if (!seen.insert(link.target).second) continue;
    if (cancelled(cancel)) return std::unexpected(failure(ClipFailure::cancelled));
    ClipPicture picture{"image", link.target, std::nullopt};
    // Embedded pictures count against picture_count like fetched ones. One over picture_limit is
    // listed without bytes; one that does not decode goes on to the address check, where its
    // scheme rules out a fetch.
    if (link.target.starts_with("data:image/") && attempts < limits.picture_count) {
      ++attempts;
      if (auto bytes = assets::decode_data_url(link.target)) {
        if (bytes->size() <= limits.picture_limit) picture.bytes = std::move(*bytes);
        out.push_back(std::move(picture));
        continue;
      }
    }
    const std::optional<net::ParsedUrl> address = net::parse_url(link.target);
    const bool usable = address && (address->scheme == "http" || address->scheme == "https") &&
                        !address->host.empty() && (page_local || !net::is_local_host(address->href()));
    // Once the count is used up, the remaining targets are still listed, but without a fetch.
    if (usable && attempts < limits.picture_count) {
      ++attempts;
      auto fetched = fetch_waiting(client, spawn, address->href(), net::FetchKind::picture, cancel,
                                   std::string(page_url));
      if (!fetched && fetched.error().failure == ClipFailure::cancelled) return std::unexpected(fetched.error());
      if (fetched) {
        std::string name = path_file_name(address->href());
        picture.name = name.empty() ? "image" : std::move(name);
        picture.bytes = std::move(fetched->body);
      }
    }
    out.push_back(std::move(picture));
  }
  return out;
}

// Copies the text between replaced links as it stands. With u mapped to p.png, "a![x](u)b" has its
// link at 1 to 8, so "a", "![x](p.png)" and then "b" are appended.
std::string rewrite_picture_links(std::string_view markdown,
                                  const std::vector<std::pair<std::string, std::string>>& to) {
  std::string out;
  std::size_t at = 0;
  for (const assets::ImageLink& link : assets::find_image_links(markdown)) {
    auto it = std::find_if(to.begin(), to.end(), [&](const auto& p) { return p.first == link.target; });
    // `at` is left alone here, so an unmapped link is copied unchanged along with the text up to
    // the next replacement or the end.
    if (it == to.end()) continue;
    out.append(markdown.substr(at, link.start - at));
    out += "![" + link.alt + "](" + it->second + ")";
    at = link.end;
  }
  out.append(markdown.substr(at));
  return out;
}

}  // namespace zazuv::clip
