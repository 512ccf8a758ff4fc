/*
 * Keeps texts under a free name in the recovery folder and does the small removals and flushes
 * around a resolution. A recovery copy is only ever added or reused, never overwritten, and the
 * folder entries are flushed before its path is returned. Removing a saved resolution follows a
 * fixed order, so that a stop halfway leaves a state the resolver can read.
 */
#include "core/conflicts/resolve/recovery.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "core/conflicts/refusal.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/conflicts/copy_kind.hpp"

namespace zazuv::conflicts {
namespace {

// A name without ".", or whose only "." leads it, is all stem.
std::pair<std::string_view, std::string_view> stem_and_extension(std::string_view name) {
  // "note.md" splits into "note" and ".md", so its second copy is "note-2.md"; "a.tar.gz" splits
  // at the last dot.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

Result<std::string> save_recovery_copy(ProjectFiles& files, std::string_view name, std::string_view bytes) {
  if (!TRY(binder::is_safe_relative_path(files, kRecoveryDir))) return fail(no_safe_place());
  TRY(project::create_dir_all(files, kRecoveryDir));
  const auto [stem, ext] = stem_and_extension(name);
  std::string chosen;
  for (std::uint64_t n = 1; chosen.empty(); ++n) {
    const std::string candidate = n == 1 ? std::string(name) : fmt::format("{}-{}{}", stem, n, ext);
    const std::string path = binder::join_path(kRecoveryDir, candidate);
    // A name that fails the check is passed over for the next number.
    if (!TRY(binder::is_safe_relative_path(files, path))) continue;
    const auto there = TRY(project::read_optional(files, path));
    if (!there) {
      // Made only where nothing is yet: a copy another program saved there
      // since the look is read again, never replaced.
      auto made = project::write_new_file(files, path, bytes);
      if (made) {
        chosen = path;
      } else if (made.error().kind() == CoreError::Kind::Io && made.error().io().kind == IoKind::AlreadyExists) {
        // Cancels the loop's increment, so the same name is looked at again and its new content
        // compared.
        --n;
      } else {
        return fail(std::move(made).error());
      }
      continue;
    }
    if (*there != bytes) continue;
    // A link with equal bytes is not reused, as what it points to can change or vanish; the search
    // moves on.
    auto link = project::is_link(files, path);
    if (link && !*link) chosen = path;
  }
  TRY(sync_folder(files, kRecoveryDir));
  // The recovery folder may have just been created, and its own entry lives in the parent.
  TRY(sync_folder(files, ".zazuv"));
  return chosen;
}

Result<void> remove_if_present(ProjectFiles& files, std::string_view path) {
  if (TRY(project::stat(files, path))) TRY(project::remove_file(files, path));
  return {};
}

Result<void> sync_folder(ProjectFiles& files, std::string_view folder) {
  const auto abs = TRY(project::resolve_path(files, folder));
  if (auto done = files.fs->sync_dir(abs); !done) return fail(error::io_at_path(abs.string(), done.error()));
  return {};
}

Result<bool> file_present(const ProjectFiles& files, std::string_view path) {
  return TRY(project::stat(files, path)).has_value();
}

Result<void> discard_saved_resolution(ProjectFiles& files, std::string_view conflict_id) {
  // The record goes first and is flushed. The other way round, a stop in between would leave a
  // Prepared record without its text, which move_prepared takes to mean that the move was done.
  TRY(remove_if_present(files, resolution_path(conflict_id)));
  TRY(sync_folder(files, kConflictsDir));
  TRY(remove_if_present(files, prepared_text_path(conflict_id)));
  return {};
}

}  // namespace zazuv::conflicts
