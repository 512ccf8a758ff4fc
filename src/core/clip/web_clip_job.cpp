/*
 * Carries a web clip from the address to the saved research item. clip_web_page parses the
 * address, fetches the page and branches on what came back: a file goes to save_file, plain text
 * straight to save_clip_note, and an article through save_article, which stores its pictures
 * first. save_text_clip skips the fetch and saves text the caller hands in. Bad addresses and
 * fetch failures come back as a failed result, while store errors travel as the error of Result.
 */
#include "core/clip/web_clip_job.hpp"

#include <fmt/format.h>

#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/assets/image_link.hpp"
#include "core/assets/store/add_asset.hpp"
#include "core/clip/clip_note.hpp"
#include "core/clip/html_to_markdown.hpp"
#include "core/clip/url_text.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/research/research_folder.hpp"
#include "core/research/research_intake.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {
namespace {

Result<WebClipResult> save_file(ProjectHandle& handle, const clip::FilePage& file) {
  StoreGuard store = project::lock_store_via_handle(handle);
  // Bytes that are already stored are reused under their present path, so clipping the same file
  // twice writes it once.
  std::optional<std::string> path = TRY(find_duplicate(*store, file.bytes));
  if (!path) path = TRY(write_unique_file(*store, naming::stem_or_file(file.name), file.ext, file.bytes));
  (void)project::rescan(*store);
  WebClipResult::Saved saved;
  // Listed after the rescan, so that the file just written can be found by its path.
  saved.listing = TRY(list_items(*store));
  saved.item = TRY(find_listed(saved.listing, *path));
  return WebClipResult{std::move(saved)};
}

Result<WebClipResult> save_article(ProjectHandle& handle, const clip::ArticlePage& article) {
  ClipNote note{article.title, article.final_url, article.byline, article.site_name, {}, 0, 0};
  std::vector<std::pair<std::string, std::string>> stored;
  for (const clip::ClipPicture& picture : article.pictures) {
    // A picture without bytes, or one that can't be stored, only raises the skipped count; the
    // article is still saved.
    if (!picture.bytes) {
      ++note.images_skipped;
      continue;
    }
    auto added = assets::add_asset(handle, picture.name, *picture.bytes);
    if (!added) {
      util::warn(fmt::format(fmt::runtime(kPictureNotSaved), added.error().message()));
      ++note.images_skipped;
      continue;
    }
    ++note.images;
    // Pairs the picture's target with a link relative to the research folder.
    // rewrite_picture_links needs these pairs, so the body can be set only after the loop.
    stored.emplace_back(picture.target, assets::relative_link("research/note.md", added->asset.path));
  }
  note.body = normalize_newlines(clip::rewrite_picture_links(article.markdown, stored));
  return save_clip_note(handle, note);
}

}  // namespace

Result<WebClipResult> clip_web_page(ProjectHandle& handle, const std::shared_ptr<net::FetchClient>& client,
                                    const clip::TaskSpawner& spawn, std::string_view url, bool images,
                                    const net::CancelFlag& cancel) {
  const std::optional<net::ParsedUrl> address = net::parse_clip_url(url);
  if (!address) return WebClipResult::failed({net::ClipFailure::bad_url, std::nullopt});
  auto page = clip::fetch_page(client, spawn, *address, images, cancel);
  if (!page) return WebClipResult::failed(std::move(page).error());
  // The last look at the flag before this function starts saving; a null flag means the clip can't
  // be cancelled here.
  if (cancel && cancel->load()) return WebClipResult::failed({net::ClipFailure::cancelled, std::nullopt});
  if (const auto* file = std::get_if<clip::FilePage>(&*page)) return save_file(handle, *file);
  if (const auto* text = std::get_if<clip::TextPage>(&*page)) {
    return save_clip_note(handle, {text->title, text->final_url, std::nullopt, std::nullopt,
                                   normalize_newlines(text->text), 0, 0});
  }
  return save_article(handle, std::get<clip::ArticlePage>(*page));
}

}  // namespace zazuv::research

namespace zazuv::clip {

Result<WebClipResult> save_text_clip(ProjectHandle& handle, std::string_view url, std::string_view title,
                                     std::string_view text) {
  // Blank text is an error, whereas a blank address just leaves the note without a source and a
  // malformed one gives a failed result.
  if (unicode::trim_white_space(text).empty()) return fail(CoreError::Invalid("the text is empty"));
  std::optional<std::string> source;
  std::string host;
  const std::string address = unicode::trim_white_space(url);
  if (!address.empty()) {
    const std::optional<net::ParsedUrl> parsed = net::parse_clip_url(address);
    if (!parsed) return WebClipResult::failed({net::ClipFailure::bad_url, std::nullopt});
    source = parsed->href();
    host = parsed->host;
  }
  std::string clean = research::collapse_spaces_clip(title, kClipTitleLimit);
  // A blank title falls back to the host, then to the default when there is no address either.
  if (clean.empty()) clean = host.empty() ? std::string(kDefaultClipTitle) : host;
  return research::save_clip_note(
      handle, {std::move(clean), std::move(source), std::nullopt, std::nullopt, research::normalize_newlines(text), 0, 0});
}

}  // namespace zazuv::clip
