/*
 * Copies a project's repository into a device store and puts the copy in place only after it has
 * been checked against the source. move_to_device_store first turns away repositories with a
 * remote or without this program's marks, then copies into a staging folder, compares references
 * and HEAD, walks the commits, records the source path in the copy's configuration and renames the
 * folder to its target. A failure on the way removes the staging folder, and the source is only
 * read.
 */
#include "core/history/repo/repo_move.hpp"

#include <fmt/format.h>

#include "core/history/repo/git_ptr.hpp"
#include "core/history/repo/git_history.hpp"
#include "core/history/repo/repo_setup.hpp"
#include "core/history/repo/version_reader.hpp"

namespace zazuv::history {

namespace {

constexpr std::string_view kNotMadeHere = "the project's .git was not made by zazuv: left where it is";

// Equal references alone would not show a missing object, so every commit reachable from them is
// looked up in the copy together with its root tree. Subfolders and file contents are not read.
GitResult<void> verify_copy(git_repository* source, git_repository* copy) {
  const auto refs = TRY(reference_map(source));
  if (refs != TRY(reference_map(copy))) return std::unexpected(git_error_text("the copy's references differ"));
  if (TRY(head_state(source)) != TRY(head_state(copy))) {
    return std::unexpected(git_error_text("the copy's HEAD differs"));
  }
  git_revwalk* raw = nullptr;
  GIT_TRY(git_revwalk_new(&raw, copy));
  RevwalkPtr walk(raw);
  for (const auto& [name, text] : refs) {
    git_oid oid;
    // A symbolic reference is stored as "-> " and a name, which is no id; its target is walked
    // under its own entry.
    if (!oid_from_hex(text, oid)) continue;
    git_object* obj = nullptr;
    GIT_TRY(git_object_lookup(&obj, copy, &oid, GIT_OBJECT_ANY));
    ObjectPtr owned(obj);
    git_object* peeled = nullptr;
    // A tag may point at a tree or a blob, which has no history to walk. The lookup above has
    // already shown that the tagged object is there.
    if (git_object_peel(&peeled, obj, GIT_OBJECT_COMMIT) < 0) continue;
    ObjectPtr commit(peeled);
    GIT_TRY(git_revwalk_push(walk.get(), git_object_id(peeled)));
  }
  git_oid next;
  for (;;) {
    errno = 0;
    const int rc = git_revwalk_next(&next, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(last_git_error(rc));
    git_commit* c = nullptr;
    GIT_TRY(git_commit_lookup(&c, copy, &next));
    CommitPtr owned(c);
    git_tree* t = nullptr;
    GIT_TRY(git_commit_tree(&t, c));
    TreePtr tree(t);
  }
  return {};
}

}  // namespace

// Maps each reference name to 40 hexadecimal digits, or to text such as "-> refs/heads/main" for a
// symbolic one, so two repositories compare with a plain map comparison. HEAD is not among the
// names iterated, hence head_state.
GitResult<std::map<std::string, std::string>> reference_map(git_repository* repo) {
  git_reference_iterator* raw = nullptr;
  GIT_TRY(git_reference_iterator_new(&raw, repo));
  RefIterPtr iter(raw);
  std::map<std::string, std::string> out;
  git_reference* ref = nullptr;
  for (;;) {
    errno = 0;
    const int rc = git_reference_next(&ref, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(last_git_error(rc));
    ReferencePtr owned(ref);
    if (git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC) {
      out[git_reference_name(ref)] = std::string("-> ") + git_reference_symbolic_target(ref);
    } else if (const git_oid* oid = git_reference_target(ref)) {
      out[git_reference_name(ref)] = oid_hex(*oid);
    }
  }
  return out;
}

GitResult<bool> has_remote(git_repository* repo) {
  git_config* raw = nullptr;
  GIT_TRY(git_repository_config_snapshot(&raw, repo));
  ConfigPtr cfg(raw);
  git_config_iterator* it = nullptr;
  GIT_TRY(git_config_iterator_new(&it, raw));
  git_config_entry* entry = nullptr;
  bool found = false;
  int rc = 0;
  for (;;) {
    errno = 0;
    rc = git_config_next(&entry, it);
    if (rc != 0) break;
    const std::string_view name = entry->name;
    // The same entries the library's remote listing counts: a remote with
    // only a push address is a remote all the same.
    if (name.starts_with("remote.") && (name.ends_with(".url") || name.ends_with(".pushurl"))) found = true;
  }
  // The iterator has no owning handle, so the loop leaves by break alone and it is freed here,
  // ahead of both returns.
  git_config_iterator_free(it);
  if (rc != GIT_ITEROVER) return std::unexpected(last_git_error(rc));
  return found;
}

GitResult<HeadState> head_state(git_repository* repo) {
  git_reference* raw = nullptr;
  GIT_TRY(git_reference_lookup(&raw, repo, "HEAD"));
  ReferencePtr head(raw);
  HeadState state;
  if (git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC) state.symbolic = git_reference_symbolic_target(raw);
  git_oid oid;
  // On a branch without commits this lookup fails, and the commit stays unset while the branch
  // name is still reported.
  if (git_reference_name_to_id(&oid, repo, "HEAD") == 0) state.commit = oid_hex(oid);
  return state;
}

GitResult<void> copy_folder_tree(const FileAccess& fs, const std::filesystem::path& from,
                                 const std::filesystem::path& to) {
  // Made before listing, so that empty folders are copied too: the library does not recognise a
  // repository without its "refs" folder, even an empty one.
  if (auto r = fs.create_dir_all(to); !r) return std::unexpected(git_error_of(r.error()));
  auto entries = fs.list_dir(from);
  if (!entries) return std::unexpected(git_error_of(entries.error()));
  for (const DirEntry& e : *entries) {
    const std::filesystem::path src = from / e.name;
    auto link = fs.is_link(src);
    if (!link) return std::unexpected(git_error_of(link.error()));
    // Links are not followed. A copied lock file would block later writes to the copy, with no
    // process left to release it; git allows no reference name ending in ".lock", so none is lost.
    if (*link || e.name.ends_with(".lock")) continue;
    if (e.is_dir) {
      TRY(copy_folder_tree(fs, src, to / e.name));
      continue;
    }
    auto bytes = fs.read(src);
    if (!bytes) return std::unexpected(git_error_of(bytes.error()));
    if (auto w = fs.write_fresh(to / e.name, *bytes); !w) return std::unexpected(git_error_of(w.error()));
  }
  return {};
}

// A repository that is turned away gives a warning and a successful result; an error means that a
// check, the copy or the rename itself failed.
GitResult<void> move_to_device_store(SetupContext& ctx, const std::filesystem::path& source,
                                     const std::filesystem::path& target) {
  git_repository* raw = nullptr;
  // Without NO_SEARCH the library would climb to parent folders and could open a repository
  // enclosing the project.
  GIT_TRY(git_repository_open_ext(&raw, source.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
  RepoPtr repo(raw);
  if (TRY(has_remote(raw))) {
    util::warn("project history has a remote: it stays in the project folder");
    return {};
  }
  auto attributes = ctx.fs->read(source / "info" / "attributes");
  // The attributes file must match byte for byte; an unreadable one counts as a mismatch.
  if (!attributes || *attributes != kInfoAttributes) {
    util::warn(kNotMadeHere);
    return {};
  }
  git_reference* head = nullptr;
  const int head_rc = git_repository_head(&head, raw);
  if (head_rc == 0) {
    ReferencePtr owned(head);
    git_object* obj = nullptr;
    if (git_reference_peel(&obj, head, GIT_OBJECT_COMMIT) < 0) {
      util::warn(kNotMadeHere);
      return {};
    }
    ObjectPtr commit(obj);
    const char* msg = git_commit_message(reinterpret_cast<git_commit*>(obj));
    if (!parse_trailers(msg ? msg : "").contains("Zazuv-Kind")) {
      util::warn(kNotMadeHere);
      return {};
    }
  } else if (head_rc != GIT_ENOTFOUND && head_rc != GIT_EUNBORNBRANCH) {
    util::warn(kNotMadeHere);
    return {};
  }

  // A sibling of the target, so that the final rename stays within one parent folder: "store/a" is
  // staged as "store/a.zazuv-moving".
  const std::filesystem::path staging = target.string() + ".zazuv-moving";
  auto leftover = ctx.fs->entry_info(staging);
  if (!leftover) return std::unexpected(git_error_of(leftover.error()));
  // Files left by an interrupted move would otherwise mix with the new copy.
  if (*leftover) TRY(remove_folder_tree(*ctx.fs, staging));

  // TRY and GIT_TRY return from this lambda, not from the function, so a failure at any step
  // reaches the cleanup below.
  auto attempt = [&]() -> GitResult<void> {
    TRY(copy_folder_tree(*ctx.fs, source, staging));
    {
      // The inner block closes the copy's repository before its folder is renamed.
      RepoPtr copy = TRY(open_device_repository(staging, ctx.project));
      TRY(verify_copy(raw, copy.get()));
    }
    git_config* cfg = nullptr;
    GIT_TRY(git_config_open_ondisk(&cfg, (staging / "config").c_str()));
    ConfigPtr owned(cfg);
    GIT_TRY(git_config_set_string(cfg, std::string(kMovedFromKey).c_str(), source.c_str()));
    // Closes the configuration ahead of the rename, for the same reason.
    owned.reset();
    if (auto r = ctx.fs->rename_with_retry(staging, target); !r) return std::unexpected(git_error_of(r.error()));
    return {};
  };
  if (auto done = attempt(); !done) {
    // A failed cleanup is only warned about, so that the caller gets the error that stopped the
    // move; the next attempt clears the leftover.
    if (auto removed = remove_folder_tree(*ctx.fs, staging); !removed) {
      util::warn(fmt::format("history move: the copy was not removed: {}", removed.error().text));
    }
    return done;
  }
  util::warn(fmt::format("project is in a synced folder: history moved to {}", target.string()));
  return {};
}

}  // namespace zazuv::history
