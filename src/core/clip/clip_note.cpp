/*
 * Renders a clip as front matter followed by its body, writes it under a free file name and
 * answers with the refreshed listing, holding the store guard throughout so that the id check, the
 * write and the lookup see the same store.
 */
#include "core/clip/clip_note.hpp"

#include "base/ids.hpp"
#include "base/naming.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/research/front_matter_text.hpp"
#include "core/research/research_folder.hpp"
#include "core/research/research_intake.hpp"
#include "core/stats/local_time.hpp"

namespace zazuv::research {

Result<WebClipResult> save_clip_note(ProjectHandle& handle, const ClipNote& note) {
  StoreGuard store = project::lock_store_via_handle(handle);
  // A clock set on the store takes precedence over the system's local time.
  const stats::LocalTime now = store->clock ? store->clock->now() : stats::now_local();
  const std::string id = ids::new_id_where([&](const std::string& c) { return store->index.entries.contains(c); });
  const std::string content = render_front_matter({{"id", id},
                                                   {"title", note.title},
                                                   {"source", note.source},
                                                   {"fetched", stats::to_rfc3339(now)},
                                                   {"byline", note.byline},
                                                   {"site", note.site}}) +
                              note.body;
  const std::string path = TRY(write_unique_file(*store, naming::stem_or_file(note.title), "md", content));
  (void)project::rescan(*store);
  WebClipResult::Saved saved;
  // The listing has to follow the write and the rescan, since the new path is looked up in it; an
  // error from here on leaves the note written.
  saved.listing = TRY(list_items(*store));
  saved.item = TRY(find_listed(saved.listing, path));
  saved.images = note.images;
  saved.images_skipped = note.images_skipped;
  return WebClipResult{std::move(saved)};
}

}  // namespace zazuv::research
