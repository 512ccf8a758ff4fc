/*
 * Decides where a project's git history lives, brings it there when needed, and opens it.
 * open_repository drives the rest: device_store_path names the store folder, a plain `.git` in a
 * synced folder is moved there, which_repository then looks at what is on disk, and the matching
 * branch opens or creates the repository. SetupContext passes through these steps and remembers
 * the synced-folder answer. Every branch ends in the same tail, which clears stale locks before it
 * writes settings and info files. The order matters, since the look at the disk must come after
 * the move.
 */
#include "core/history/repo/repo_setup.hpp"

#include <mutex>

#include <fmt/format.h>

#include "base/hash/hash_hex.hpp"
#include "base/ascii_label.hpp"
#include "core/history/repo/git_ptr.hpp"
#include "core/history/repo/repo_move.hpp"
#include "core/project/project_file/project_config.hpp"

namespace zazuv::history {

namespace {

// Opens the store's `config` file by itself, without opening the repository, so core.worktree can
// be read or changed before the library acts on it.
GitResult<ConfigPtr> open_config_file(const std::filesystem::path& store) {
  git_config* cfg = nullptr;
  GIT_TRY(git_config_open_ondisk(&cfg, (store / "config").c_str()));
  return ConfigPtr(cfg);
}

// NO_SEARCH keeps the library from climbing to a parent folder and opening a repository that
// merely encloses the project. Given a project folder, the library still tries the `.git` inside
// it.
GitResult<RepoPtr> open_at(const std::filesystem::path& path) {
  git_repository* repo = nullptr;
  GIT_TRY(git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr));
  return RepoPtr(repo);
}

// Missing parent folders are created too. The first branch is named here, so it does not depend on
// the library's default.
GitResult<RepoPtr> init_at(const std::filesystem::path& path, bool bare) {
  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  opts.flags = GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_MKDIR;
  if (bare) opts.flags |= GIT_REPOSITORY_INIT_BARE;
  opts.initial_head = "main";
  git_repository* repo = nullptr;
  GIT_TRY(git_repository_init_ext(&repo, path.c_str(), &opts));
  return RepoPtr(repo);
}

// Resolves links in the part of the path that exists, so two spellings of one folder compare
// equal. If the system reports an error, the path is tidied as text alone.
std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// The character after the shared prefix must be a slash: `/a/proj/.git` lies within `/a/proj`, but
// `/a/project` does not, although it starts with the same text. A folder counts as within itself.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& folder) {
  const std::string a = normalize_path_text(canonical_or_self(inner).string());
  const std::string b = normalize_path_text(canonical_or_self(folder).string());
  return a == b || (a.starts_with(b) && a.size() > b.size() && a[b.size()] == '/');
}

std::filesystem::path repo_git_dir(git_repository* repo) {
  // The library ends this path with a slash, which is cut off so that names can be joined and
  // compared; a lone `/` is kept.
  std::string p = git_repository_path(repo);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A repository found in the project folder serves only that folder: its
// working tree is the folder and its git folder lies inside it (or in the
// per-device store). One that points elsewhere is left alone.
GitResult<void> check_found_repository(git_repository* repo, const SetupContext& ctx) {
  // Null for a bare repository, which therefore fails the check: it serves no working folder.
  const char* workdir = git_repository_workdir(repo);
  const bool workdir_ok = workdir && normalize_path_text(canonical_or_self(workdir).string()) ==
                                         normalize_path_text(canonical_or_self(ctx.project).string());
  const std::filesystem::path git_dir = repo_git_dir(repo);
  const bool gitdir_ok = path_within(git_dir, ctx.project) || path_within(git_dir, ctx.repos);
  if (workdir_ok && gitdir_ok) return {};
  util::warn("the project's .git belongs to another folder: history is off for this project");
  return std::unexpected(git_error_text("the repository in the project folder serves another folder"));
}

// These settings go into the repository's own configuration at each opening, so file bytes are
// kept without line-ending conversion whatever was set there before.
GitResult<void> configure(git_repository* repo) {
  git_config* cfg = nullptr;
  GIT_TRY(git_repository_config(&cfg, repo));
  // Takes ownership at once, because each GIT_TRY below may return early.
  ConfigPtr owned(cfg);
  GIT_TRY(git_config_set_bool(cfg, "core.autocrlf", 0));
  GIT_TRY(git_config_set_bool(cfg, "core.quotePath", 0));
  GIT_TRY(git_config_set_bool(cfg, "core.precomposeUnicode", 1));
  return {};
}

GitResult<void> write_info_files(const FileAccess& fs, const std::filesystem::path& git_dir) {
  const std::filesystem::path info = git_dir / "info";
  if (auto made = fs.create_dir_all(info); !made) return std::unexpected(git_error_of(made.error()));
  const std::pair<const char*, std::string_view> files[] = {{"attributes", kInfoAttributes},
                                                            {"exclude", kInfoExclude}};
  for (const auto& [name, content] : files) {
    // A file that is missing or cannot be read counts as different and is written. One that
    // already matches is left untouched, so opening a project again causes no needless writes.
    auto now = fs.read(info / name);
    if (now && *now == content) continue;
    if (auto w = fs.write_atomic(info / name, content); !w) return std::unexpected(git_error_of(w.error()));
  }
  return {};
}

// The id of the project file that HEAD of the store's repository holds.
std::optional<std::string> head_project_id(const std::filesystem::path& store) {
  git_repository* raw = nullptr;
  // Opened as bare because the caller asks this once the working folder named in the configuration
  // is gone. Every failure from here on gives no id, which cannot equal the project's id, so the
  // repository is then not taken over.
  if (git_repository_open_bare(&raw, store.c_str()) < 0) return std::nullopt;
  RepoPtr repo(raw);
  git_object* obj = nullptr;
  if (git_revparse_single(&obj, raw, "HEAD:zazuv.yaml") < 0) return std::nullopt;
  ObjectPtr owned(obj);
  if (git_object_type(obj) != GIT_OBJECT_BLOB) return std::nullopt;
  const auto* blob = reinterpret_cast<const git_blob*>(obj);
  // This view points into the blob's own memory, so `owned` has to live until the parsing is done.
  std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob)),
                        static_cast<std::size_t>(git_blob_rawsize(blob)));
  auto config = format::parse_project_config(text);
  if (!config) return std::nullopt;
  return config->id;
}

}  // namespace

void ensure_git_library() {
  // Threads that arrive while the first is still setting up wait for it, so none goes on with a
  // library that is half ready.
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // The user's own git settings (a global excludes file, init.defaultBranch,
    // autocrlf) must never change what the history keeps.
    for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                      GIT_CONFIG_LEVEL_PROGRAMDATA}) {
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    }
  });
}

// Works on the text alone: `C:\Work\Book\` becomes `C:/Work/Book`, and `/` becomes empty. Links
// are not resolved and letter case is kept.
std::string normalize_path_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The first answer is kept in the context, so later calls skip the search and the warning is
// logged once for each context.
bool in_synced_folder(SetupContext& ctx) {
  if (ctx.synced) return *ctx.synced;
  auto root = syncroot::find_sync_root(*ctx.fs, ctx.project, ctx.env, ctx.sync_roots, ctx.windows);
  if (root) util::warn(fmt::format("project is in a synced folder ({}): history kept per device", root->string()));
  ctx.synced = root.has_value();
  return *ctx.synced;
}

// An unreadable configuration and a missing core.worktree both give no value; callers cannot tell
// them apart.
std::optional<std::string> read_worktree_setting(const std::filesystem::path& store) {
  ensure_git_library();
  auto cfg = open_config_file(store);
  if (!cfg) return std::nullopt;
  git_buf buf = GIT_BUF_INIT;
  const int rc = git_config_get_string_buf(&buf, cfg->get(), "core.worktree");
  std::optional<std::string> out;
  if (rc == 0) out = std::string(buf.ptr, buf.size);
  git_buf_dispose(&buf);
  return out;
}

// The plain name `<label>.git` is used when it is free, names no working folder, names this
// project, or may be taken over from a folder that is gone. Otherwise the name gains eight hex
// digits from the hash of the project's path, so the same folder arrives at the same name on each
// call.
GitResult<std::filesystem::path> device_store_path(SetupContext& ctx) {
  ensure_git_library();
  const std::string label = git::ascii_label(ctx.project_id);
  const std::filesystem::path candidate = ctx.repos / (label + ".git");
  auto info = ctx.fs->entry_info(candidate);
  if (!info) return std::unexpected(git_error_of(info.error()));
  if (!*info) return candidate;
  const std::optional<std::string> worktree = read_worktree_setting(candidate);
  if (!worktree) return candidate;
  const std::string here = normalize_path_text(ctx.project.string());
  if (normalize_path_text(*worktree) == here) return candidate;
  // The repository serves another folder. It is taken over only when that
  // folder is gone and the history is this project's own: a copy of the
  // project, or another project, keeps its repository.
  auto other = ctx.fs->entry_info(*worktree);
  // A failed look at the other folder does not count as gone: a drive that cannot be read must not
  // cost its project the repository.
  const bool gone = other && !*other;
  if (gone && head_project_id(candidate) == ctx.project_id) return candidate;
  return ctx.repos / fmt::format("{}-{}.git", label, project::hash_hex(here).substr(0, 8));
}

// The device store wins over a `.git` in the project, because after a move both exist until the
// old one is removed.
GitResult<RepoPlace> which_repository(SetupContext& ctx) {
  const std::filesystem::path store = TRY(device_store_path(ctx));
  auto at_store = ctx.fs->entry_info(store);
  if (!at_store) return std::unexpected(git_error_of(at_store.error()));
  if (*at_store) return RepoPlace::device;
  const std::filesystem::path dotgit = ctx.project / ".git";
  auto link = ctx.fs->is_link(dotgit);
  auto at_project = ctx.fs->entry_info(dotgit);
  if (!at_project) return std::unexpected(git_error_of(at_project.error()));
  // A `.git` that is a file or a link, or whose link state cannot be read, is not reported as the
  // project's; open_repository looks at that case again.
  if (*at_project && (*at_project)->is_dir && link && !*link) return RepoPlace::project;
  return RepoPlace::none;
}

// The configuration is put right before the repository is opened, because the library reads
// core.worktree and core.bare while opening. A project folder that was renamed is picked up here,
// as its new path replaces the old one.
GitResult<RepoPtr> open_device_repository(const std::filesystem::path& store, const std::filesystem::path& project) {
  ensure_git_library();
  ConfigPtr cfg = TRY(open_config_file(store));
  const std::string text = project.string();
  if (read_worktree_setting(store) != text) GIT_TRY(git_config_set_string(cfg.get(), "core.worktree", text.c_str()));
  GIT_TRY(git_config_set_bool(cfg.get(), "core.bare", 0));
  // Lets go of the configuration before the repository opens its own view of the same file.
  cfg.reset();
  RepoPtr repo = TRY(open_at(store));
  // The library takes the working folder from core.worktree; it is set only
  // when that did not give the project folder (setting it again leaks).
  const char* workdir = git_repository_workdir(repo.get());
  if (!workdir || normalize_path_text(workdir) != normalize_path_text(text)) {
    GIT_TRY(git_repository_set_workdir(repo.get(), project.c_str(), 0));
  }
  return repo;
}

// Does nothing unless the store carries the mark of a move. The mark is cleared once the old
// `.git` is removed, already absent, or deliberately left in place. If it cannot be examined or
// fully removed, the mark stays and the next opening tries again.
void forget_moved_history(SetupContext& ctx, const std::filesystem::path& store) {
  auto cfg = open_config_file(store);
  if (!cfg) return;
  git_buf buf = GIT_BUF_INIT;
  const int rc = git_config_get_string_buf(&buf, cfg->get(), std::string(kMovedFromKey).c_str());
  git_buf_dispose(&buf);
  if (rc < 0) return;
  const std::filesystem::path dotgit = ctx.project / ".git";
  auto info = ctx.fs->entry_info(dotgit);
  if (!info) return;
  bool remove = false;
  if (*info) {
    auto link = ctx.fs->is_link(dotgit);
    if (!link || *link) {
      util::warn("the project's .git is not the one history moved from: left where it is");
    } else {
      git_repository* raw = nullptr;
      bool has_remote = false;
      if (git_repository_open_ext(&raw, dotgit.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
        // Closed at the end of this block, before the folder is deleted, since files still open
        // can block deletion on Windows.
        RepoPtr old(raw);
        if (auto remote = history::has_remote(raw)) has_remote = *remote;
      }
      if (has_remote) {
        util::warn("the project's .git is not the one history moved from: left where it is");
      } else {
        remove = true;
      }
    }
  }
  if (remove) {
    if (auto done = remove_folder_tree(*ctx.fs, dotgit); !done) {
      util::warn(fmt::format("the old history in the project folder was not removed yet: {}", done.error().text));
      return;
    }
    util::warn("the old history in the project folder was removed");
  }
  errno = 0;
  if (int rc = git_config_delete_entry(cfg->get(), std::string(kMovedFromKey).c_str()); rc < 0) {
    util::warn(fmt::format("history move mark not cleared: {}", error_label(last_git_error(rc))));
  }
}

namespace {
// Looks at the files directly in the git folder and enters just `refs`, then everything beneath
// it. So `index.lock` and `refs/heads/main.lock` are found, while the object folders are not
// searched. A folder that cannot be listed adds nothing to the count.
std::size_t clear_locks_in(const FileAccess& fs, const std::filesystem::path& folder, bool below_refs,
                           std::chrono::nanoseconds min_age) {
  std::size_t count = 0;
  auto entries = fs.list_dir(folder);
  if (!entries) return count;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const DirEntry& e : *entries) {
    const std::filesystem::path path = folder / e.name;
    if (e.is_dir) {
      if (below_refs || e.name == "refs") count += clear_locks_in(fs, path, true, min_age);
      continue;
    }
    if (!e.name.ends_with(".lock")) continue;
    // With a least age of 30 seconds, a lock 45 seconds old goes and one 10 seconds old stays. A
    // missing or future date tells no age, and such a lock would otherwise block the history for
    // good.
    const bool stale = !e.modified || *e.modified > now || now - *e.modified >= min_age;
    if (!stale) continue;
    if (auto done = fs.remove_file(path); done) {
      util::warn(fmt::format("removed a stale history lock {}", path.string()));
      ++count;
    } else {
      util::warn(fmt::format("stale lock {} not removed: {}", path.string(), done.error().text));
    }
  }
  return count;
}
}  // namespace

std::size_t clear_stale_locks(const FileAccess& fs, const std::filesystem::path& git_dir,
                              std::chrono::nanoseconds min_age) {
  return clear_locks_in(fs, git_dir, false, min_age);
}

// Empties each folder before removing it. The first failure stops the work and leaves the rest in
// place, so a later call can carry on from there.
GitResult<void> remove_folder_tree(const FileAccess& fs, const std::filesystem::path& path) {
  auto entries = fs.list_dir(path);
  if (!entries) return std::unexpected(git_error_of(entries.error()));
  for (const DirEntry& e : *entries) {
    const std::filesystem::path child = path / e.name;
    auto link = fs.is_link(child);
    if (!link) return std::unexpected(git_error_of(link.error()));
    // Asked before is_dir, so that a link to a folder is removed as a link and the files it leads
    // to are left alone.
    if (*link) {
      if (auto r = fs.remove_link(child); !r) return std::unexpected(git_error_of(r.error()));
    } else if (e.is_dir) {
      TRY(remove_folder_tree(fs, child));
    } else if (auto r = fs.remove_file(child); !r) {
      return std::unexpected(git_error_of(r.error()));
    }
  }
  if (auto r = fs.remove_dir(path); !r) return std::unexpected(git_error_of(r.error()));
  return {};
}

// A failed move is logged and not returned: the history then goes on in the project folder, and
// the next opening tries the move again.
GitResult<GitHistory> open_repository(SetupContext& ctx) {
  ensure_git_library();
  const std::filesystem::path store = TRY(device_store_path(ctx));
  const std::filesystem::path dotgit = ctx.project / ".git";
  auto at_store = ctx.fs->entry_info(store);
  if (!at_store) return std::unexpected(git_error_of(at_store.error()));
  if (!*at_store) {
    auto at_project = ctx.fs->entry_info(dotgit);
    if (!at_project) return std::unexpected(git_error_of(at_project.error()));
    auto link = ctx.fs->is_link(dotgit);
    const bool plain_folder = *at_project && (*at_project)->is_dir && link && !*link;
    if (plain_folder && in_synced_folder(ctx)) {
      if (auto moved = move_to_device_store(ctx, dotgit, store); !moved) {
        util::warn(fmt::format("history stays in the project folder for now: {}", error_label(moved.error())));
      }
    }
  }
  GitHistory h;
  h.project = ctx.project;
  h.fs = ctx.fs;
  // Asked after the move, so a move that succeeded leads to the device branch.
  switch (TRY(which_repository(ctx))) {
    case RepoPlace::device:
      forget_moved_history(ctx, store);
      h.repo = TRY(open_device_repository(store, ctx.project));
      h.per_device = true;
      break;
    case RepoPlace::project:
      h.repo = TRY(open_at(ctx.project));
      TRY(check_found_repository(h.repo.get(), ctx));
      break;
    case RepoPlace::none: {
      // Either nothing is there, or a `.git` that is no plain folder, such as a file pointing
      // elsewhere. The latter is opened but must pass check_found_repository; a new repository is
      // made just when nothing exists.
      auto again = ctx.fs->entry_info(dotgit);
      if (!again) return std::unexpected(git_error_of(again.error()));
      if (*again) {
        h.repo = TRY(open_at(ctx.project));
        TRY(check_found_repository(h.repo.get(), ctx));
      } else if (in_synced_folder(ctx)) {
        if (auto made = ctx.fs->create_dir_all(store); !made) return std::unexpected(git_error_of(made.error()));
        {
          // Created bare so that the store folder itself is the git folder, with no `.git` inside.
          // core.bare is then turned off because the repository gets a working folder, and the
          // block closes both handles before the store is opened again.
          RepoPtr bare = TRY(init_at(store, true));
          git_config* cfg = nullptr;
          GIT_TRY(git_repository_config(&cfg, bare.get()));
          ConfigPtr owned(cfg);
          GIT_TRY(git_config_set_bool(cfg, "core.bare", 0));
        }
        h.repo = TRY(open_device_repository(store, ctx.project));
        h.per_device = true;
      } else {
        h.repo = TRY(init_at(ctx.project, false));
      }
      break;
    }
  }
  h.git_dir = repo_git_dir(h.repo.get());
  // Done before configure, whose writes need a lock file in this folder. Younger locks are left,
  // as they may belong to a process still at work.
  clear_stale_locks(*ctx.fs, h.git_dir, std::chrono::seconds(30));
  TRY(configure(h.repo.get()));
  TRY(write_info_files(*ctx.fs, h.git_dir));
  return h;
}

}  // namespace zazuv::history
