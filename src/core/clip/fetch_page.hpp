#pragma once
// Fetching a clip address and deciding what it is: an HTML page becomes an
// article (with its pictures fetched when wanted), a plain-text page a
// text, and a PDF file or a picture a file to store as it is.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clip/clip_failure.hpp"
#include "core/net/clip_fetch.hpp"
#include "core/net/clip_url.hpp"

namespace zazuv::clip {

inline constexpr std::string_view kFetchStopped = "the fetch stopped";

struct ClipPicture {
  std::string name;
  std::string target;  // as written in the Markdown
  std::optional<std::string> bytes;  // none when not fetched
  bool operator==(const ClipPicture&) const = default;
};

struct ArticlePage {
  std::string final_url;
  std::string title;
  std::optional<std::string> byline;
  std::optional<std::string> site_name;
  std::string markdown;
  std::vector<ClipPicture> pictures;
};
struct TextPage {
  std::string final_url;
  std::string title;
  std::string text;
};
struct FilePage {
  std::string final_url;
  std::string name;
  std::string ext;  // "pdf", "png", "jpg", "gif" or "webp"
  std::string bytes;
};
using ClipPage = std::variant<ArticlePage, TextPage, FilePage>;

// Starts a task elsewhere (a thread of the runtime); false when it could
// not. A task dropped without running counts as a fetch that stopped.
using TaskSpawner = std::function<bool(std::function<void()>)>;
// A spawner for callers without a runtime: one joined thread per task,
// owned by the returned object's pool and joined when the last copy goes.
TaskSpawner thread_spawner();

// One fetch run as a task, waited for in steps of 25 ms with the cancel
// flag read before each: set, the wait ends at once with `cancelled` (the
// fetch stops at its next body read).
net::ClipResult<net::FetchedBody> fetch_waiting(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                                const std::string& url, net::FetchKind kind,
                                                const net::CancelFlag& cancel,
                                                std::optional<std::string> page_url = std::nullopt);

std::expected<ClipPage, Failure> fetch_page(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                            const net::ParsedUrl& url, bool images, const net::CancelFlag& cancel);

// The pictures the article names, fetched under the clip's count and size
// limits; pictures on local hosts only for a page on a local host.
std::expected<std::vector<ClipPicture>, Failure> collect_pictures(const std::shared_ptr<net::FetchClient>& client, const TaskSpawner& spawn,
                                                                  std::string_view markdown,
                                                                  std::string_view page_url,
                                                                  const net::CancelFlag& cancel);

// Every picture link whose target is in `to` gets that target; the others
// stay as written.
std::string rewrite_picture_links(std::string_view markdown,
                                  const std::vector<std::pair<std::string, std::string>>& to);

}  // namespace zazuv::clip
