/*
 * Carries out the research commands on a project handle. Bytes from the interface and files picked
 * on disk both become ResearchOffers, a refusal being an offer too, and go to add_files in one
 * call. The store is locked only to list or to copy out what is needed, so reading and resolving
 * files on disk happens without the lock. resolve_item_path narrows a path in three steps: its
 * text, the listing, then the real file behind it.
 */
#include "core/research/research_work.hpp"

#include "base/fs/outside_path.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/project/project_store.hpp"
#include "core/research/research_folder.hpp"
#include "core/research/research_names.hpp"

namespace zazuv::research {
namespace {

// The path's last component with bytes that are not UTF-8 shown as U+FFFD;
// the whole text when it has none.
std::string offered_name(std::string_view path) {
  std::string raw = std::filesystem::path(path).filename().string();
  if (raw.empty()) raw = std::string(path);
  return unicode::lossy_utf8(raw);
}

void warn_unread(std::string_view path, IoError io) {
  util::warn(fmt::format("{} not read: {}", path, error::io_at_path(path, std::move(io)).message()));
}

ResearchOffer offer_from(std::string name, std::string bytes) {
  // Classified while name and bytes are still whole; both are moved from only afterwards.
  FileClass kind = classify_file(name, bytes);
  if (const auto* refused = std::get_if<FileRefused>(&kind)) return make_skip(std::move(name), refused->reason);
  return ResearchOffer{std::move(name), std::move(bytes), std::move(kind)};
}

// One picked file: refused from its entry before anything is read; only a
// regular file (a link followed for the check) is read, through its
// resolved path and with the cap, so a pipe or device never blocks.
ResearchOffer offer_path(const FileAccess& fs, const std::string& path) {
  std::string name = offered_name(path);
  if (!fsx::outside_path(path)) return make_skip(std::move(name), SkipReason::not_found);
  const std::filesystem::path file(path);
  auto info = fs.entry_info(file);
  // A failed lookup and a missing entry are different answers: the first is logged and reported
  // unreadable, the second is simply not found.
  if (!info) {
    warn_unread(path, std::move(info).error());
    return make_skip(std::move(name), SkipReason::unreadable);
  }
  if (!*info) return make_skip(std::move(name), SkipReason::not_found);
  if ((*info)->is_dir) return make_skip(std::move(name), SkipReason::folder);
  std::error_code ec;
  // Resolves links, so a link whose target is gone ends as not found although its own entry
  // exists.
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return make_skip(std::move(name), SkipReason::not_found);
    warn_unread(path, IoError::from_errno(ec.value()));
    return make_skip(std::move(name), SkipReason::unreadable);
  }
  // The entry itself is no regular file, as with a link, so what it resolves to decides. Anything
  // but a file or folder there is refused without being opened.
  if (!(*info)->is_file) {
    auto target = fs.entry_info(real);
    if (!target || !*target || !(*target)->is_file) {
      if (target && *target && (*target)->is_dir) return make_skip(std::move(name), SkipReason::folder);
      warn_unread(path, IoError::other("not a regular file"));
      return make_skip(std::move(name), SkipReason::unreadable);
    }
    // From here on the size is that of the target, not of the link.
    info = std::move(target);
  }
  if ((*info)->size == 0) return make_skip(std::move(name), SkipReason::empty);
  if ((*info)->size > kMaxResearchBytes) return make_skip(std::move(name), SkipReason::too_large);
  // The cap is passed again because the file can grow after its size was checked; it can also
  // vanish, which the error branch reports as not found.
  auto bytes = fs.read_regular(real, kMaxResearchBytes);
  if (!bytes) {
    if (bytes.error().kind == IoKind::NotFound) return make_skip(std::move(name), SkipReason::not_found);
    warn_unread(path, std::move(bytes).error());
    return make_skip(std::move(name), SkipReason::unreadable);
  }
  return offer_from(std::move(name), std::move(*bytes));
}

}  // namespace

Result<ResearchListing> list_research(ProjectHandle& handle) {
  StoreGuard store = project::lock_store_via_handle(handle);
  return list_items(*store);
}

Result<ResearchAdded> add_file(ProjectHandle& handle, const std::optional<std::string>& instance,
                               std::string_view name, std::string_view bytes) {
  // Both separators count on every platform: "C:\docs\a.md" is cut to "a.md".
  const std::size_t cut = name.find_last_of("/\\");
  std::string file = unicode::trim_white_space(cut == std::string_view::npos ? name : name.substr(cut + 1));
  return add_files(handle, instance, {offer_from(std::move(file), std::string(bytes))});
}

Result<ResearchAdded> import_files(ProjectHandle& handle, const std::vector<std::string>& paths) {
  // Too many paths refuse the whole call before any file is read.
  if (paths.size() > kMaxImportPaths) {
    return fail(CoreError::Invalid(fmt::format("at most {} files at once, not {}", kMaxImportPaths, paths.size())));
  }
  FileAccessPtr fs;
  {
    // Only the file access is copied out under the lock, so slow reads below do not hold up other
    // users of the store.
    StoreGuard store = project::lock_store_via_handle(handle);
    fs = store->files.fs;
  }
  std::vector<ResearchOffer> offers;
  offers.reserve(paths.size());
  for (const std::string& path : paths) offers.push_back(offer_path(*fs, path));
  return add_files(handle, std::nullopt, offers);
}

Result<std::filesystem::path> resolve_item_path(ProjectHandle& handle, std::string_view path) {
  if (!is_safe_research_path(path)) return fail(CoreError::Invalid(fmt::format("{} is not a research file", path)));
  std::filesystem::path root;
  {
    StoreGuard store = project::lock_store_via_handle(handle);
    const ResearchListing listing = TRY(list_items(*store));
    // Called only for its failure: a path that is not in the current listing ends here.
    TRY(find_listed(listing, path));
    root = store->files.root;
  }
  std::filesystem::path joined = root;
  std::size_t start = 0;
  // Joins segment by segment, so the platform's own separators are used. After the last segment
  // slash equals the size, and start passes it and ends the loop.
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    joined /= std::string(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(joined, ec);
  if (ec) return fail(error::io_at_path(joined.string(), IoError::from_errno(ec.value())));
  // The folder is resolved as well, since a link above it would otherwise make the two paths
  // incomparable.
  const std::filesystem::path folder = std::filesystem::canonical(root / "research", ec);
  if (ec) return fail(error::io_at_path((root / "research").string(), IoError::from_errno(ec.value())));
  const auto rel = real.lexically_relative(folder);
  // For the folder /p/research, the file /p/research/a.md gives "a.md", while /p/research-old/a.md
  // gives "../research-old/a.md" and is refused; a plain prefix test would confuse the two.
  const bool inside = !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
  if (inside && std::filesystem::is_regular_file(real, ec)) {
    const std::string on_disk = real.filename().string();
    // A link a.md leading to b.md in the same folder passes the test above but is refused here,
    // because the resolved name differs.
    if (on_disk == path.substr(path.rfind('/') + 1)) return real;
    return fail(CoreError::Invalid(fmt::format("{} is not the file on disk ({})", path, on_disk)));
  }
  return fail(CoreError::Invalid(fmt::format("{} is not a file in the research folder", path)));
}

}  // namespace zazuv::research
