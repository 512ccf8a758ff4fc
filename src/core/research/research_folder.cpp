/*
 * Lists, adds, creates and removes the research files of a project. The operations that change
 * files work through the locked store, rescan it so that the index knows the new state, and then
 * build a fresh listing for the reply. Listings combine a walk of the folder with titles and ids
 * from that index, in a natural order that ignores case and accents. Removal also involves the
 * history: a file whose content the history doesn't hold is moved aside, not deleted.
 */
#include "core/research/research_folder.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/ids.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "core/project/hooks/history_hooks.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/project_store.hpp"
#include "core/research/front_matter_text.hpp"
#include "core/research/research_intake.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {
namespace {

constexpr std::size_t kNoteTitleLimit = 200;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A missing key, a value that isn't text and a blank text all count as absent.
std::optional<std::string> meta_text(const FrontMatter& front, std::string_view key) {
  auto it = front.extra.find(std::string(key));
  if (it == front.extra.end()) return std::nullopt;
  const std::string* text = it->second.as_text();
  if (!text) return std::nullopt;
  std::string trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

ResearchItem item_for(const ProjectStore& store, const ResearchFile& file) {
  ResearchItem item;
  item.path = file.path;
  const std::size_t slash = file.path.rfind('/');
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = std::string_view(file.path).substr(slash + 1);
  item.kind = kind_of(name);
  item.title = file_stem(name);
  // Sizes beyond 32 bits are shown as 4,294,967,295, not wrapped to a small number. The large flag
  // below uses the full size.
  item.bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size, std::numeric_limits<std::uint32_t>::max()));
  item.large = file.size > kLargeResearchBytes;
  if (item.kind != ResearchKind::note) return item;
  // A note the index doesn't know, or knows as something other than a document, keeps its file
  // stem as title and has no id.
  auto id = store::id_by_path(store.index, file.path);
  if (!id) return item;
  auto entry = store.index.entries.find(*id);
  if (entry == store.index.entries.end() || !entry->second.is_doc()) return item;
  const FrontMatter& front = entry->second.doc()->front;
  item.id = *id;
  if (front.title && !unicode::trim_white_space(*front.title).empty()) item.title = *front.title;
  item.source = meta_text(front, "source");
  item.fetched = meta_text(front, "fetched");
  return item;
}

// Uses the store's own clock when it has one. The time is written with dots, as in "03.04.05",
// since Windows allows no colon in a file name.
std::string kept_stamp(const ProjectStore& store) {
  const stats::LocalTime now = store.clock ? store.clock->now() : stats::now_local();
  const stats::CivilTime c = stats::civil_of(now);
  return fmt::format("{:04}-{:02}-{:02} {:02}.{:02}.{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

// The file moved below ".zazuv/kept/{stamp}/{path}" under a free name.
Result<std::string> keep_copy(ProjectStore& store, std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = fmt::format(".zazuv/kept/{}/{}", kept_stamp(store), path.substr(0, slash));
  const std::string_view name = path.substr(slash + 1);
  // lower_extension just tells whether there is an extension. The text itself is cut from the
  // name, dot included, so "Scan.PDF" keeps ".PDF".
  const std::string ext = lower_extension(name).empty() ? std::string() : std::string(name.substr(name.rfind('.')));
  TRY(project::create_dir_all(store.files, folder));
  // The folder must exist before it is listed. It can already hold files, as two removals within
  // one second share a stamp, hence the search for a free name.
  const std::vector<std::string> names = TRY(project::list_dir_names(store.files, folder));
  const std::string target = fmt::format("{}/{}", folder, naming::unique_name(file_stem(name), ext, names));
  TRY(project::move_path_new(store.files, path, target));
  util::warn(fmt::format("{} isn't in History: kept as {}", project::display_path(store.files, path),
                         project::display_path(store.files, target)));
  return target;
}

}  // namespace

// An offer that carries no bytes; add_files turns it into an entry of the skipped list.
ResearchOffer make_skip(std::string name, SkipReason reason) {
  return ResearchOffer{std::move(name), std::string(), FileRefused{reason}};
}

ResearchKind kind_of(std::string_view name) {
  const std::string ext = lower_extension(name);
  if (is_markdown_ext(ext)) return ResearchKind::note;
  if (ext == "pdf") return ResearchKind::pdf;
  // The same extensions classify_file takes as pictures. One added there alone would be accepted
  // but listed as other.
  if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp") return ResearchKind::image;
  return ResearchKind::other;
}

// A key for sorting, not for display: NFD splits "É" into "E" and a combining accent, the accent
// is dropped and the letter lowered, so it sorts as "e". If ICU fails, the title's own code points
// are used, with case and accents intact.
std::u32string sort_key(std::string_view title) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance; it must not be deleted.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::u32string out;
  if (U_FAILURE(status)) return unicode::to_utf32(title);
  const icu::UnicodeString decomposed =
      nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size()))),
                     status);
  if (U_FAILURE(status)) return unicode::to_utf32(title);
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Moves on by one or two UTF-16 units, so that a surrogate pair is read as one character.
    i += U16_LENGTH(c);
    if (u_charType(c) == U_NON_SPACING_MARK || u_charType(c) == U_ENCLOSING_MARK ||
        u_charType(c) == U_COMBINING_SPACING_MARK) {
      continue;
    }
    out.push_back(static_cast<char32_t>(u_tolower(c)));
  }
  return out;
}

// Compares runs of digits by their number and everything else by code point, so "note 9" comes
// before "note 10". Equal doesn't mean identical: "a01" and "a1" compare equal, so callers that
// need a fixed order need a tie-break.
std::strong_ordering natural_compare(std::u32string_view a, std::u32string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (!is_digit(a[i]) || !is_digit(b[j])) {
      if (a[i] != b[j]) return a[i] <=> b[j];
      ++i;
      ++j;
      continue;
    }
    auto run = [](std::u32string_view s, std::size_t& at) {
      const std::size_t start = at;
      while (at < s.size() && is_digit(s[at])) ++at;
      std::u32string_view digits = s.substr(start, at - start);
      while (digits.size() > 1 && digits.front() == U'0') digits.remove_prefix(1);
      return digits;
    };
    const std::u32string_view x = run(a, i);
    const std::u32string_view y = run(b, j);
    // Without leading zeros the longer run is the larger number, and runs of equal length compare
    // as text. Nothing is converted to an integer, so long runs can't overflow.
    if (x.size() != y.size()) return x.size() <=> y.size();
    if (auto c = x.compare(y); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Compares what is left, not the full lengths, which leading zeros may have made unequal. The
  // text that ends first comes first: "note" before "note 2".
  return (a.size() - i) <=> (b.size() - j);
}

// Turns CR LF and a lone CR into a line feed and leaves exactly one at the end: "a\r\nb\r\n\n"
// becomes "a\nb\n". An empty text becomes a single line feed.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out.push_back('\n');
  return out;
}

Result<ResearchListing> list_items(ProjectStore& store) {
  const std::vector<ResearchFile> files = TRY(walk_folder(store));
  struct Keyed {
    std::u32string key;
    ResearchItem item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(files.size());
  for (const ResearchFile& f : files) {
    ResearchItem item = item_for(store, f);
    // The key is made before the item is moved from; within the braces the order is left to right.
    // Keys are made once here, not in each comparison of the sort.
    keyed.push_back({sort_key(item.title), std::move(item)});
  }
  std::ranges::stable_sort(keyed, [](const Keyed& x, const Keyed& y) {
    const auto c = natural_compare(x.key, y.key);
    if (c != 0) return c < 0;
    // Paths settle titles that compare equal, such as "a01" and "a1".
    return x.item.path < y.item.path;
  });
  // Cut after sorting, so the items kept are the first in the final order, not the first the walk
  // found.
  if (keyed.size() > kMaxListed) keyed.resize(kMaxListed);
  ResearchListing listing;
  listing.items.reserve(keyed.size());
  for (Keyed& k : keyed) listing.items.push_back(std::move(k.item));
  return listing;
}

Result<ResearchItem> find_listed(const ResearchListing& listing, std::string_view path) {
  auto it = std::ranges::find(listing.items, path, &ResearchItem::path);
  if (it == listing.items.end()) return fail(CoreError::NotFoundPath(std::string(path)));
  return *it;
}

Result<ResearchAdded> add_files(ProjectHandle& handle, const std::optional<std::string>& instance,
                                const std::vector<ResearchOffer>& offers) {
  StoreGuard store = project::lock_store_via_handle(handle);
  // Checked under the lock, so files meant for one opened project don't land in another opened
  // since.
  if (instance && *instance != store->open_context.instance) return fail(CoreError::NoProject());
  ResearchAdded reply;
  std::vector<std::string> paths;
  for (const ResearchOffer& offer : offers) {
    if (const auto* refused = std::get_if<FileRefused>(&offer.kind)) {
      reply.skipped.push_back({offer.name, refused->reason});
      continue;
    }
    auto path = add_one_file(*store, offer.name, offer.bytes, offer.kind);
    if (!path) {
      // There is no rollback. Files written before the failure stay, and the rescan brings them
      // into the index even though the caller gets an error.
      if (!paths.empty()) (void)project::rescan(*store);
      return fail(std::move(path).error());
    }
    paths.push_back(std::move(*path));
  }
  // Has to come before list_items, which takes the ids and titles of notes from the index.
  if (!paths.empty()) (void)project::rescan(*store);
  reply.listing = TRY(list_items(*store));
  for (const std::string& p : paths) {
    auto it = std::ranges::find(reply.listing.items, p, &ResearchItem::path);
    // A file beyond kMaxListed was added but isn't in the listing, so it is missing from
    // reply.added too.
    if (it != reply.listing.items.end()) reply.added.push_back(*it);
  }
  return reply;
}

Result<ResearchCreated> create_note(ProjectHandle& handle, std::string_view title) {
  const std::string clean = collapse_spaces_clip(title, kNoteTitleLimit);
  if (clean.empty()) return fail(CoreError::Invalid("the title is empty"));
  StoreGuard store = project::lock_store_via_handle(handle);
  ResearchCreated reply;
  // Drawn while the store is locked, and tried again until no index entry has it.
  reply.id = ids::new_id_where([&](const std::string& id) { return store->index.entries.contains(id); });
  const std::string content = render_front_matter({{"id", reply.id}, {"title", clean}});
  // The file name comes from the title and may be altered to be free; the id in the reply
  // identifies the note.
  TRY(write_unique_file(*store, naming::stem_or_file(clean), "md", content));
  (void)project::rescan(*store);
  reply.listing = TRY(list_items(*store));
  return reply;
}

Result<ResearchRemoved> remove_item(ProjectHandle& handle, std::string_view path) {
  if (!is_safe_research_path(path)) return fail(CoreError::Invalid(fmt::format("{} is not a research file", path)));
  // Taken before the store lock and held to the end, so the checkpoint and the later comparison
  // belong to one locked stretch. Code that takes both locks must keep this order, or two threads
  // could block each other.
  auto history_lock = history::lock_history(handle);
  {
    // This guard ends with the block, so the store isn't held during the checkpoint. The file may
    // change meanwhile, which is why it is looked at again below.
    StoreGuard store = project::lock_store_via_handle(handle);
    const ResearchListing listing = TRY(list_items(*store));
    TRY(find_listed(listing, path));
  }
  ResearchRemoved reply;
  reply.checkpoint = TRY(history::checkpoint_if_open(handle, CheckpointReason::before_research_remove));
  // What the history holds is read from its newest version whether or not
  // the checkpoint made one, so a file the history leaves out is kept, not
  // lost. Without a history the file is simply removed.
  const history::HeldPaths held = TRY(history::head_tree_paths(handle));
  StoreGuard store = project::lock_store_via_handle(handle);
  const std::string key(path);
  {
    // The file is looked at and removed (or kept) under the write lock: one
    // another program wrote after the checkpoint is kept, not lost.
    const project::WriteLock lock = TRY(project::lock_writes(store->files, path));
    // Compared without being read whole; a path the history does not hold,
    // or anything but a regular file, is kept unread.
    if (const std::optional<DirEntry> info = TRY(project::stat(store->files, path))) {
      // Starts at differs so that deletion needs a reason: either there is no history at all, or
      // the history holds the same content. A folder or a path the history lacks stays at differs
      // and is moved aside.
      history::HeadMatch match = history::HeadMatch::differs;
      if (!held) {
        match = history::HeadMatch::same;
      } else if (info->is_file && held->contains(key)) {
        match = TRY(history::head_holds_file(handle, store->files, path));
      }
      // A match value other than these two leaves the file where it is.
      if (match == history::HeadMatch::same) {
        TRY(project::remove_file(store->files, path));
      } else if (match == history::HeadMatch::differs) {
        reply.kept.push_back(TRY(keep_copy(*store, path)));
      }
    }
  }
  // Also reached when the file had already gone by the second look, so its remembered hash is
  // dropped and the removal still succeeds.
  store->research_hashes.erase(key);
  (void)project::rescan(*store);
  reply.listing = TRY(list_items(*store));
  return reply;
}

}  // namespace zazuv::research
