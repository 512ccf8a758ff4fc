/*
 * Gathers loose objects into one pack, then deletes each loose file whose object that pack holds.
 * pack_if_needed lists the loose files and stops while both totals are low; otherwise
 * pack_loose_objects writes the pack, opens it in a database of its own and refreshes the
 * repository's database before it moves a loose file. The last two functions serve readers whose
 * open store has not yet seen a new pack.
 */
#include "core/history/repo/pack.hpp"

#include <fmt/format.h>

#include <git2/sys/odb_backend.h>

#include "core/history/repo/git_ptr.hpp"

namespace zazuv::history {

namespace {

bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

GitResult<LooseObjects> list_loose_objects(GitHistory& h) {
  const std::filesystem::path objects = h.git_dir / "objects";
  auto folders = h.fs->list_dir(objects);
  if (!folders) return std::unexpected(git_error_of(folders.error()));
  LooseObjects out;
  for (const DirEntry& folder : *folders) {
    // An id is the folder's 2 digits plus the file's 38, so "pack", "info" and temporary names
    // fall out here.
    if (!folder.is_dir || folder.name.size() != 2 || !all_hex(folder.name)) continue;
    auto files = h.fs->list_dir(objects / folder.name);
    if (!files) return std::unexpected(git_error_of(files.error()));
    for (const DirEntry& f : *files) {
      if (f.is_dir || f.name.size() != 38 || !all_hex(f.name)) continue;
      out.objects.push_back(LooseObject{objects / folder.name / f.name, folder.name + f.name});
      out.total_size += f.size;
    }
  }
  return out;
}

GitResult<std::size_t> pack_if_needed(GitHistory& h) {
  const LooseObjects loose = TRY(list_loose_objects(h));
  // 999 files totalling 33,554,431 bytes are left alone; one more file or one more byte starts
  // packing.
  if (loose.objects.size() < kPackCountThreshold && loose.total_size <= kPackSizeThreshold) return std::size_t{0};
  return pack_loose_objects(h, loose);
}

GitResult<std::size_t> pack_loose_objects(GitHistory& h, const LooseObjects& loose) {
  git_packbuilder* raw = nullptr;
  GIT_TRY(git_packbuilder_new(&raw, h.repo.get()));
  PackBuilderPtr builder(raw);
  for (const LooseObject& o : loose.objects) {
    git_oid oid;
    // An id left out of the pack here is also not found below, so its loose file is put back.
    if (!oid_from_hex(o.oid, oid)) continue;
    GIT_TRY(git_packbuilder_insert(raw, &oid, nullptr));
  }
  const std::filesystem::path pack_dir = h.git_dir / "objects" / "pack";
  GIT_TRY(git_packbuilder_write(raw, pack_dir.c_str(), 0, nullptr, nullptr));
  const char* name = git_packbuilder_name(raw);
  if (!name) return std::unexpected(git_error_text("the new pack has no name"));
  const std::filesystem::path index_file = pack_dir / fmt::format("pack-{}.idx", name);

  // The check asks an object database that holds the new pack and nothing
  // else: the repository's own would answer from its cache or from the very
  // loose file about to go.
  git_odb* raw_odb = nullptr;
  GIT_TRY(git_odb_new(&raw_odb));
  OdbPtr pack_only(raw_odb);
  git_odb_backend* backend = nullptr;
  GIT_TRY(git_odb_backend_one_pack(&backend, index_file.c_str()));
  errno = 0;
  // The database owns the backend only once it is added, so a failed add must free it here.
  if (int rc = git_odb_add_backend(raw_odb, backend, 1); rc < 0) {
    backend->free(backend);
    return std::unexpected(last_git_error(rc));
  }
  git_odb* repo_odb = nullptr;
  GIT_TRY(git_repository_odb(&repo_odb, h.repo.get()));
  OdbPtr repo_db(repo_odb);
  // Comes before the loose files go, so that readers of this repository find the objects in the
  // new pack.
  GIT_TRY(git_odb_refresh(repo_odb));

  std::size_t count = 0;
  for (const LooseObject& o : loose.objects) {
    std::filesystem::path aside = o.path;
    aside += ".packed";
    if (!h.fs->rename(o.path, aside)) continue;
    git_oid oid;
    const bool found = oid_from_hex(o.oid, oid) && git_odb_exists(raw_odb, &oid) == 1;
    if (found) {
      (void)h.fs->remove_file(aside);
      ++count;
      continue;
    }
    // The pack did not show this object, so its file gets its name back; if that fails, the run
    // stops before touching another file.
    if (auto back = h.fs->rename(aside, o.path); !back) return std::unexpected(git_error_of(back.error()));
  }
  util::warn(fmt::format("history store packed ({} objects)", count));
  return count;
}

// Both parts count: a missing reference has the same code under another class.
bool store_missed(const GitError& e) { return e.klass == GIT_ERROR_ODB && e.code == kGitNotFound; }

GitResult<void> refresh_store(GitHistory& h) {
  git_odb* raw = nullptr;
  GIT_TRY(git_repository_odb(&raw, h.repo.get()));
  const OdbPtr odb(raw);
  GIT_TRY(git_odb_refresh(raw));
  return {};
}

}  // namespace zazuv::history
