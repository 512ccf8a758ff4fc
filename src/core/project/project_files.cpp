/*
 * Reads, lists, writes, moves and removes entries below one project root, with callers naming them
 * by slash-separated relative paths. A path first becomes an absolute one through a check: reads
 * treat a link that leaves the project as a missing entry, writes refuse links on the way. A
 * finished change then leaves a note of its own (the quiet write does not), by which is_own_change
 * later tells it from a change by another program, and after that the disk hook is told. The
 * ProjectFiles object carries the shared state: notes, counters, hook and lock depth. Changes in
 * the binder folders also renew a stamp in the write lock file, which other programs compare with
 * the one they last saw.
 */
#include "core/project/project_files.hpp"

#include "base/fs/target_locks.hpp"

#include <algorithm>
#include <climits>
#include <array>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/hash/hash_hex.hpp"
#include "base/hash/siphash.hpp"
#include "base/naming.hpp"
#include "base/os_random.hpp"

namespace zazuv {

namespace {

namespace sfs = std::filesystem;

// Below this many parts a path is checked for links part by part.
constexpr std::ptrdiff_t kDeepPathParts = 8;

// The pieces are views into `rel`, so they live no longer than its text; resolve_write_path_among
// also relies on this to measure prefixes. Nothing is dropped: "a//b" gives "a", "" and "b", and
// an empty text gives one empty piece, so the result has at least one element.
std::vector<std::string_view> split_pieces(std::string_view rel) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(rel.substr(start));
      return out;
    }
    out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
}

CoreError unsafe_path(const ProjectFiles& files, std::string_view rel) {
  return CoreError::Invalid(fmt::format("unsafe project path {}", project::display_path(files, rel)));
}

// The clock can be replaced, which lets the life of notes be driven without waiting; an empty one
// falls back to the steady clock, which does not jump when the wall time is set.
MonotonicTime now_of(const ProjectFiles& files) {
  return files.clock ? files.clock() : std::chrono::steady_clock::now();
}

// A counter that is not set is passed over. Relaxed order is enough for the count itself, but it
// orders no other memory: a reader who sees the new number may not conclude that other data is
// visible too.
void bump(const SharedCounter& counter) {
  if (counter) counter->fetch_add(1, std::memory_order_relaxed);
}

// Raises the folder-operation counter around one operation, so that it is
// odd exactly while the operation runs, whatever its outcome.
template <typename F>
auto around_folder_op(const ProjectFiles& files, F&& op) {
  bump(files.folder_op_counter);
  auto r = op();
  bump(files.folder_op_counter);
  return r;
}

// The pieces of `abs` below `root`, or none when `abs` is not below it.
std::optional<std::vector<sfs::path>> pieces_below(const sfs::path& root, const sfs::path& abs) {
  // A trailing separator makes an empty last element when a path is walked; without dropping it a
  // root "/p/" would not match the start of "/p/codex".
  auto strip = [](const sfs::path& p) {
    std::vector<sfs::path> parts;
    for (const auto& part : p) {
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  const auto r = strip(root);
  const auto a = strip(abs);
  // Whole elements are compared, not text: below "/p", the path "/p/codex/a.md" gives "codex" and
  // "a.md", while "/p2/a.md" is not below it although its text starts the same.
  if (a.size() < r.size() || !std::equal(r.begin(), r.end(), a.begin())) return std::nullopt;
  return std::vector<sfs::path>(a.begin() + static_cast<std::ptrdiff_t>(r.size()), a.end());
}

// These names are the same in any project and so tell nothing about its contents; flat_path_key
// shows them in clear, and only as the first piece. The comparison is case-sensitive.
bool is_top_folder(std::string_view piece) {
  static constexpr std::array<std::string_view, 6> names = {"manuscript", "codex", "research",
                                                            "trash",      "_assets", ".zazuv"};
  return std::find(names.begin(), names.end(), piece) != names.end();
}

bool is_known_file(std::string_view piece) {
  static constexpr std::array<std::string_view, 5> names = {"zazuv.yaml", "_folder.yaml", "collections.yaml",
                                                            ".gitignore", ".gitattributes"};
  return std::find(names.begin(), names.end(), piece) != names.end();
}

constexpr std::string_view kEllipsis = "\u2026";

// Keeps the extension, which helps in reading a log, and hides the name: "scene.md" becomes
// "….md". A leading dot starts no extension, so ".secret" becomes "…" alone, and so does a name
// whose ending is empty, longer than 8 characters or not plain ASCII letters and digits, since
// such an ending may be part of a title.
std::string redact_last(std::string_view piece) {
  if (is_known_file(piece)) return std::string(piece);
  const std::size_t dot = piece.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view ext = piece.substr(dot + 1);
    const bool short_alnum = !ext.empty() && ext.size() <= 8 && std::all_of(ext.begin(), ext.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (short_alnum) return fmt::format("{}.{}", kEllipsis, ext);
  }
  return std::string(kEllipsis);
}

// The moved folder's contents as (old, new) relative paths, depth first.
std::vector<std::string> moved_contents(const ProjectFiles& files, std::string_view from, std::string_view to) {
  // A flat list in which each old path is followed directly by its new one. It is read from the
  // disk after the move, so the new paths are the real ones and the old ones are worked out from
  // them.
  std::vector<std::string> pairs;
  std::vector<std::string> stack{std::string(to)};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto entries = project::list_dir(files, folder);
    if (!entries) {
      // The move itself is done by now, so a folder that can't be listed costs only its own
      // contents in the list, not the whole operation.
      util::warn(fmt::format("disk move hook: could not list {}: {}", project::display_path(files, folder),
                             project::error_text(files, entries.error())));
      continue;
    }
    for (const auto& e : *entries) {
      std::string fresh = fmt::format("{}/{}", folder, e.name);
      // Swaps the prefix: with `from` "research/a" and `to` "research/b", the entry
      // "research/b/x.md" leaves "/x.md" after the cut and gives the old path "research/a/x.md".
      pairs.push_back(fmt::format("{}{}", from, std::string_view(fresh).substr(to.size())));
      pairs.push_back(fresh);
      // Must stay the last use of `fresh`, which is moved from here.
      if (e.is_dir) stack.push_back(std::move(fresh));
    }
  }
  return pairs;
}

}  // namespace

namespace project {

ProjectFiles new_files(std::filesystem::path root, FileAccessPtr fs) {
  ProjectFiles files;
  files.root = std::move(root);
  files.fs = std::move(fs);
  // Behind shared pointers, so that whoever holds a counter can go on reading it independently of
  // this object's life.
  files.change_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  files.folder_op_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  files.clock = [] { return std::chrono::steady_clock::now(); };
  return files;
}

// --- paths ------------------------------------------------------------------

Result<std::filesystem::path> resolve_path(const ProjectFiles& files, std::string_view rel) {
  if (rel.empty()) return files.root;
  // Joined as text, as `/=` joins plain components: one separator between
  // two, none added after a trailing one (parsing the path once, not once
  // per component).
  std::string out = files.root.native();
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::string_view piece = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    // Each piece is checked before it is joined, and one bad piece refuses the whole path. This is
    // a check of the text only: links on the disk are the matter of resolve_write_path and
    // leads_outside.
    if (!naming::is_plain_component(piece, true)) return fail(unsafe_path(files, rel));
    // A root of "/" already ends in a separator, so "/" and "codex" give "/codex" and not
    // "//codex".
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return sfs::path(std::move(out));
}

namespace {

// resolve_write_path, where the relative paths in `clean` were found to be
// no link already and are not looked at again: many writes below the same
// folders look at each folder once.
Result<sfs::path> resolve_write_path_among(const ProjectFiles& files, std::string_view rel, bool entry_may_be_link,
                                          std::unordered_set<std::string>& clean) {
  sfs::path abs = TRY(resolve_path(files, rel));
  if (rel.empty()) return abs;
  const auto pieces = split_pieces(rel);
  // With `entry_may_be_link` the last piece is left out, for operations that act on the entry's
  // own name, such as removing or renaming a link. The folders above it are checked all the same.
  // For "codex/a/b.md" that means "codex" and "codex/a".
  const std::size_t checked = entry_may_be_link ? pieces.size() - 1 : pieces.size();
  sfs::path sofar = files.root;
  for (std::size_t i = 0; i < checked; ++i) {
    sofar /= pieces[i];
    // The relative path up to and including piece i, measured by where the piece ends inside
    // `rel`. It works only because the pieces are views into that same text.
    const std::string_view prefix = rel.substr(0, static_cast<std::size_t>(pieces[i].end() - rel.begin()));
    if (clean.contains(std::string(prefix))) continue;
    auto link = files.fs->is_link(sofar);
    if (!link) return fail(error::io_at_path(sofar.string(), std::move(link).error()));
    if (*link) return fail(unsafe_path(files, rel));
    // Entered only after the look found no link, so a failed or refused look is not remembered.
    // The set is only as good as the folders are unchanged: keep it for one batch and not longer.
    clean.emplace(prefix);
  }
  return abs;
}

}  // namespace

// A single path starts with an empty set, so each of its folders is looked at afresh.
Result<std::filesystem::path> resolve_write_path(const ProjectFiles& files, std::string_view rel,
                                                 bool entry_may_be_link) {
  std::unordered_set<std::string> clean;
  return resolve_write_path_among(files, rel, entry_may_be_link, clean);
}

// Works in two steps: first a cheap look for a link between root and path, and only when there is
// one the full resolution of both paths. A link that stays inside the project is therefore allowed
// for reads.
Result<bool> leads_outside(const FileAccess& fs, const std::filesystem::path& root, const std::filesystem::path& abs) {
  const sfs::path rel = abs.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return false;  // not below the root: not this test's business
  // A look at each part costs a walk of the path so far: on a deep path
  // that grows with the square of its depth, so one look tells it there.
  std::optional<bool> linked;
  // A path of exactly 8 parts still goes part by part; from 9 on link_below answers with one call.
  if (std::distance(rel.begin(), rel.end()) > kDeepPathParts) {
    auto below = fs.link_below(root, abs);
    if (!below) return fail(error::io_at_path(abs.string(), std::move(below).error()));
    linked = *below;
  }
  if (!linked) {
    linked = false;
    sfs::path sofar = root;
    for (const sfs::path& piece : rel) {
      if (piece == ".") continue;
      sofar /= piece;
      auto link = fs.is_link(sofar);
      if (!link) return fail(error::io_at_path(sofar.string(), std::move(link).error()));
      if (*link) {
        linked = true;
        break;
      }
    }
  }
  if (!*linked) return false;
  std::error_code ec;
  const sfs::path real = sfs::canonical(abs, ec);
  if (ec) return false;  // a dangling link: reads find nothing there
  // The root may itself be reached through a link, so it is resolved too; comparing the real path
  // with the unresolved root would put inner files outside. When the root can't be resolved there
  // is nothing to compare with, and the path counts as outside.
  const sfs::path real_root = sfs::canonical(root, ec);
  if (ec) return true;
  auto r = real_root.begin();
  auto a = real.begin();
  // The real root must be a leading run of whole elements of the real path. For a root "/p", a
  // target "/p/x" stays inside, while "/p2/x" differs at the second element and "/" ends too
  // early.
  for (; r != real_root.end(); ++r, ++a) {
    if (a == real.end() || *a != *r) return true;
  }
  return false;
}

Result<bool> leads_outside(const ProjectFiles& files, const std::filesystem::path& abs) {
  return leads_outside(*files.fs, files.root, abs);
}

// Checks neither the pieces nor links, so ".." goes through. Here it serves error texts and paths
// that resolve_write_path has accepted before; a new path meant for the disk must go through the
// checked functions.
std::filesystem::path join_unchecked(const ProjectFiles& files, std::string_view rel) {
  if (rel.empty()) return files.root;
  sfs::path out = files.root;
  for (std::string_view piece : split_pieces(rel)) out /= piece;
  return out;
}

// Tells whether a folder at `rel` still leaves room for an entry of the longest name. The depth is
// the slashes plus one, so "a/b/c" has depth 3. With a root of 20 bytes, a `rel` of 30 and a
// NAME_MAX of 255 the length is 20 + 1 + 30 + 1 + 255 = 307, which must stay below PATH_MAX, as
// that limit counts the closing zero byte.
bool within_depth(const ProjectFiles& files, std::string_view rel) {
  const auto depth = static_cast<std::size_t>(std::count(rel.begin(), rel.end(), '/')) + 1;
  // The folder's own path, a slash and the longest name must fit.
  const std::size_t longest = files.root.native().size() + 1 + rel.size() + 1 + NAME_MAX;
  return depth <= kMaxFolderDepth && longest < PATH_MAX;
}

// The unchecked join is enough, as the path is only shown in the error and not opened.
CoreError format_error(const ProjectFiles& files, std::string_view rel, std::string reason) {
  return CoreError::Format(join_unchecked(files, rel).string(), std::move(reason));
}

// --- redaction --------------------------------------------------------------

std::string display_path(const ProjectFiles& files, std::string_view rel) {
  return files.redact ? flat_path_key(rel) : std::string(rel);
}

// An error message may carry the full path, so with redaction on only the kind of the error is
// given.
std::string error_text(const ProjectFiles& files, const CoreError& err) {
  return files.redact ? error::kind_label(err) : err.message();
}

// Keeps the shape of the path but not its names: "manuscript/Part 1/scene.md" becomes
// "manuscript/…/….md" followed by "#" and eight hex digits. A first piece that is not one of the
// known folders is hidden like the others.
std::string flat_path_key(std::string_view rel) {
  const auto pieces = split_pieces(rel);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const bool first = i == 0;
    const bool last = i + 1 == pieces.size();
    if (first && is_top_folder(piece)) {
      out.emplace_back(piece);
    } else if (last) {
      out.push_back(redact_last(piece));
    } else {
      out.emplace_back(kEllipsis);
    }
  }
  // The hash covers the full path, so that two entries with the same hidden form can still be told
  // apart in a log. Its two halves are folded by XOR into 32 bits, which makes equal tags for
  // different paths unlikely but possible: fit for reading, not as a unique key.
  const std::uint64_t h = hash::siphash13(hash::process_sip_key(), rel);
  const auto folded = static_cast<std::uint32_t>((h >> 32) ^ (h & 0xffffffffu));
  return fmt::format("{}#{:08x}", fmt::join(out, "/"), folded);
}

// --- own changes and the hook -------------------------------------------------

namespace {

// Paths equal by == end in the same element, the text after their last
// separator: comparing that first spares the element-wise comparison of
// every note of a long table.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto last = [](const std::string& s) {
    const std::size_t slash = s.rfind('/');
    return std::string_view(s).substr(slash == std::string::npos ? 0 : slash + 1);
  };
  return last(a.native()) == last(b.native()) && a == b;
}

}  // namespace

// To be called after the change has succeeded and before the hook is told, as the writers below
// do. An older note of the same path is replaced, so the latest change is the one compared with
// the disk.
void note_own_change(ProjectFiles& files, const std::filesystem::path& abs, OwnChange change) {
  auto& notes = files.own_changes.notes;
  std::erase_if(notes, [&](const OwnChangeNote& n) { return same_path(n.path, abs); });
  notes.push_back(OwnChangeNote{abs, std::move(change), now_of(files)});
}

namespace {

// Equal for two paths exactly when path == says so: the same root and the
// same elements, whatever separators ran between them.
std::string note_key(const std::filesystem::path& p) {
  std::string key = p.root_name().native();
  key += p.has_root_directory() ? "\0/" : "\0";
  for (const auto& element : p.relative_path()) {
    key += '\0';
    key += element.native();
  }
  return key;
}

}  // namespace

void note_own_changes(ProjectFiles& files, std::vector<std::pair<std::filesystem::path, OwnChange>> changes) {
  if (changes.empty()) return;
  // A path given twice keeps its last change only, as one call after another would.
  std::unordered_map<std::string, std::size_t> last;
  // Later indexes overwrite earlier ones: for the changes A, B, A the map holds 2 for A and 1 for
  // B. The table is then swept once for the whole batch instead of once per path.
  for (std::size_t i = 0; i < changes.size(); ++i) last[note_key(changes[i].first)] = i;
  auto& notes = files.own_changes.notes;
  std::erase_if(notes, [&](const OwnChangeNote& n) { return last.contains(note_key(n.path)); });
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Index 0 of A, B, A is skipped here, leaving the notes B, A. The key is taken before the path
    // is moved out on the next line.
    if (last.at(note_key(changes[i].first)) != i) continue;
    notes.push_back(OwnChangeNote{std::move(changes[i].first), std::move(changes[i].second), now_of(files)});
  }
}

// A note alone is not enough: the disk must still look as the note says, so that a later change by
// another program to the same path is reported as foreign. A matching note stays in the table
// until it expires, since one change may be asked about more than once.
bool is_own_change(ProjectFiles& files, const std::filesystem::path& abs) {
  auto& table = files.own_changes;
  const MonotonicTime now = now_of(files);
  std::erase_if(table.notes, [&](const OwnChangeNote& n) {
    // A note stamped at or after `now` has age zero rather than a negative one. The age is cut to
    // whole seconds before the comparison: against a life of 5 seconds, an age of 4.9 counts as 4
    // and the note stays.
    const auto age = now > n.at ? now - n.at : MonotonicTime::duration::zero();
    if (std::chrono::floor<std::chrono::seconds>(age) < kOwnChangeLife) return false;
    // Keeps the latest time of note among the expired ones, not the moment they were dropped.
    if (!table.last_expiry || *table.last_expiry < n.at) table.last_expiry = n.at;
    return true;
  });
  auto it = std::find_if(table.notes.begin(), table.notes.end(),
                         [&](const OwnChangeNote& n) { return same_path(n.path, abs); });
  if (it == table.notes.end()) return false;
  switch (it->change.kind) {
    case OwnChangeKind::Present: {
      // Only existence is compared, as a folder or an entry noted without a hash has no content to
      // check. A failed look counts as not our own change, here and in the cases below, so that in
      // doubt the change is reported.
      auto info = files.fs->entry_info(abs);
      return info && info->has_value();
    }
    case OwnChangeKind::Removed: {
      auto info = files.fs->entry_info(abs);
      return info && !info->has_value();
    }
    case OwnChangeKind::Written: {
      // Reads and hashes the whole file, so the cost grows with its size. The same bytes written
      // again by another program can't be told from our own write and need no report.
      auto bytes = files.fs->read_regular(abs, kNoLimit);
      return bytes && project::hash_hex(*bytes) == it->change.hash;
    }
  }
  return false;
}

// Runs on the caller's thread after the disk work is done, so a slow hook holds up the writer, and
// its failure can't undo the write.
void notify_disk_hook(ProjectFiles& files, const std::vector<std::string>& rel_paths) {
  if (!files.disk_hook) return;
  try {
    files.disk_hook->paths_changed(rel_paths);
  } catch (...) {
    // A hook that throws once is not called again: with the pointer empty, later calls return at
    // the top. `hook_dropped` keeps the fact for whoever asks.
    files.disk_hook.reset();
    files.hook_dropped = true;
    const std::string first = rel_paths.empty() ? std::string() : display_path(files, rel_paths.front());
    util::warn(fmt::format("disk hook panicked on {} and was dropped; the write already completed", first));
  }
}

// --- reads --------------------------------------------------------------------

namespace {

// resolve_path for a read: a path that leads out of the project through a
// link reads as a missing one.
Result<sfs::path> resolve_read_path(const ProjectFiles& files, std::string_view rel) {
  sfs::path abs = TRY(resolve_path(files, rel));
  // Reported as NotFound, so callers need no extra case for it; the text still names the true
  // reason.
  if (TRY(leads_outside(files, abs))) {
    return fail(error::io_at_path(abs.string(), IoError::make(IoKind::NotFound, "the link leads outside the project")));
  }
  return abs;
}

// Every file of the project is read as its documents are: a regular file
// only, never through a link at its own name, so that a pipe or a device put
// in a file's place is refused rather than read (an open of a pipe waits for
// a writer that never comes, a device may never end).
IoResult<std::string> read_project_file(const ProjectFiles& files, const sfs::path& abs) {
  return files.fs->read_regular(abs, kNoLimit);
}

}  // namespace

// Here a missing file is an error; read_optional is for callers to whom a missing file is a normal
// answer.
Result<std::string> read_bytes(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_read_path(files, rel));
  auto r = read_project_file(files, abs);
  if (!r) return fail(error::io_at_path(abs.string(), std::move(r).error()));
  return std::move(*r);
}

// Three outcomes to keep apart: an empty optional for a missing file or a link out of the project,
// Busy for a file that is in use for now, and an I/O error for the rest. Taking the last two for
// "missing" could lead a caller to write over a file that exists.
Result<std::optional<std::string>> read_optional(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_path(files, rel));
  if (TRY(leads_outside(files, abs))) return std::optional<std::string>();
  auto r = read_project_file(files, abs);
  if (r) return std::optional<std::string>(std::move(*r));
  if (r.error().kind == IoKind::NotFound) return std::optional<std::string>();
  if (error::is_busy(r.error())) return fail(CoreError::Busy(abs.string()));
  return fail(error::io_at_path(abs.string(), std::move(r).error()));
}

// Sorts its outcomes as read_optional does, but hands the content to `piece` as it is read instead
// of returning it in one text.
Result<std::optional<PiecesRead>> read_regular_pieces(const ProjectFiles& files, std::string_view rel,
                                                      const PiecesStart& start, const PieceSink& piece) {
  const sfs::path abs = TRY(resolve_path(files, rel));
  if (TRY(leads_outside(files, abs))) return std::optional<PiecesRead>();
  auto r = files.fs->read_regular_pieces(abs, start, piece);
  if (r) return std::optional<PiecesRead>(*r);
  if (r.error().kind == IoKind::NotFound) return std::optional<PiecesRead>();
  if (error::is_busy(r.error())) return fail(CoreError::Busy(abs.string()));
  return fail(error::io_at_path(abs.string(), std::move(r).error()));
}

// A missing entry is a success with an empty optional; an error means that the look itself failed.
Result<std::optional<DirEntry>> stat(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_path(files, rel));
  if (TRY(leads_outside(files, abs))) return std::optional<DirEntry>();
  auto r = files.fs->entry_info(abs);
  if (!r) return fail(error::io_at_path(abs.string(), std::move(r).error()));
  return std::move(*r);
}

// Leaves out the test for links that lead outside, since the link itself is what is asked about: a
// link pointing out of the project must give true here, not look missing.
Result<bool> is_link(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_path(files, rel));
  auto r = files.fs->is_link(abs);
  if (!r) return fail(error::io_at_path(abs.string(), std::move(r).error()));
  return *r;
}

// A folder that is missing, or reached through a link out of the project, is an error and not an
// empty list.
Result<std::vector<DirEntry>> list_dir(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_read_path(files, rel));
  auto r = files.fs->list_dir(abs);
  if (!r) return fail(error::io_at_path(abs.string(), std::move(r).error()));
  return std::move(*r);
}

Result<std::vector<DirEntry>> list_kinds(const ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_read_path(files, rel));
  auto r = files.fs->list_kinds(abs);
  if (!r) return fail(error::io_at_path(abs.string(), std::move(r).error()));
  return std::move(*r);
}

Result<std::vector<std::string>> list_dir_names(const ProjectFiles& files, std::string_view rel) {
  // Names alone: no file of the folder need be looked at.
  auto entries = TRY(list_kinds(files, rel));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

// --- writes -------------------------------------------------------------------

Result<void> create_dir_all(ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_write_path(files, rel));
  // The folders may exist already; the note and the hook call are made either way.
  if (auto r = files.fs->create_dir_all(abs); !r) return fail(error::io_at_path(abs.string(), r.error()));
  note_own_change(files, abs, OwnChange::Present());
  notify_disk_hook(files, {std::string(rel)});
  return {};
}

// Stops at the first failure. Folders made before it stay, with their notes and hook calls done.
// The shared set spares looking at common parents again: for "codex/a" and "codex/b" the folder
// "codex" is looked at once.
Result<void> create_dirs(ProjectFiles& files, const std::vector<std::string>& rels) {
  std::unordered_set<std::string> clean;
  for (const std::string& rel : rels) {
    const sfs::path abs = TRY(resolve_write_path_among(files, rel, false, clean));
    if (auto r = files.fs->create_dir_all(abs); !r) return fail(error::io_at_path(abs.string(), r.error()));
    note_own_change(files, abs, OwnChange::Present());
    notify_disk_hook(files, {rel});
  }
  return {};
}

Result<void> create_dir_all_synced(ProjectFiles& files, std::string_view rel) {
  // Run for its check alone: the walk below uses unchecked joins, so a bad path or a link must be
  // refused before the disk is looked at.
  TRY(resolve_write_path(files, rel));
  // Walk up to find the folders that are missing, nearest the root last.
  std::vector<sfs::path> missing;
  std::string_view at = rel;
  // Must run before the folders are made, as afterwards none would be missing. For "a/b/c" where
  // only "a" exists it collects "a/b/c", then "a/b", and stops at "a".
  while (!at.empty()) {
    const sfs::path abs = join_unchecked(files, at);
    auto info = files.fs->entry_info(abs);
    if (!info) return fail(error::io_at_path(abs.string(), std::move(info).error()));
    if (info->has_value()) break;
    missing.push_back(abs);
    const std::size_t slash = at.rfind('/');
    at = slash == std::string_view::npos ? std::string_view() : at.substr(0, slash);
  }
  TRY(create_dir_all(files, rel));
  // A new folder's name is kept in its parent, so the parent is what must be synced. Going
  // backwards starts at the top: "a" is synced for "a/b", then "a/b" for "a/b/c", so that no name
  // is made lasting before the folder that holds it.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const sfs::path parent = it->parent_path();
    if (auto s = files.fs->sync_dir(parent); !s) return fail(error::io_at_path(parent.string(), s.error()));
  }
  return {};
}

namespace {

// Removing one entry that is not a folder, by the given FileAccess call.
Result<void> remove_entry(ProjectFiles& files, std::string_view rel,
                          IoResult<void> (FileAccess::*remove)(const sfs::path&) const) {
  // The entry itself may be a link, as it is the name that goes and not what it points to; a link
  // among the folders above is still refused.
  const sfs::path abs = TRY(resolve_write_path(files, rel, true));
  if (auto r = (files.fs.get()->*remove)(abs); !r) return fail(error::io_at_path(abs.string(), r.error()));
  // The note comes before the hook and before the binder stamp, so that anyone who reacts to those
  // already finds the change known as our own.
  note_own_change(files, abs, OwnChange::Removed());
  bump(files.change_counter);
  notify_disk_hook(files, {std::string(rel)});
  note_binder_change(files, rel);
  return {};
}

}  // namespace

Result<void> remove_file(ProjectFiles& files, std::string_view rel) {
  return remove_entry(files, rel, &FileAccess::remove_file);
}

Result<void> remove_link(ProjectFiles& files, std::string_view rel) {
  return remove_entry(files, rel, &FileAccess::remove_link);
}

Result<void> remove_dir(ProjectFiles& files, std::string_view rel) {
  const sfs::path abs = TRY(resolve_write_path(files, rel, true));
  // Counted as a folder operation and not in `change_counter`: a reader who finds the folder
  // counter odd, or changed between two looks, knows that folders moved under it.
  auto r = around_folder_op(files, [&] { return files.fs->remove_dir(abs); });
  if (!r) return fail(error::io_at_path(abs.string(), r.error()));
  note_own_change(files, abs, OwnChange::Removed());
  notify_disk_hook(files, {std::string(rel)});
  note_binder_change(files, rel);
  return {};
}

// The hash in the note is that of the bytes given, so the file need not be read back. Nothing is
// noted or counted when the write fails.
Result<void> write_file(ProjectFiles& files, std::string_view rel, std::string_view bytes) {
  const sfs::path abs = TRY(resolve_write_path(files, rel));
  TRY(files.fs->write_atomic(abs, bytes));
  note_own_change(files, abs, OwnChange::Written(project::hash_hex(bytes)));
  bump(files.change_counter);
  notify_disk_hook(files, {std::string(rel)});
  return {};
}

// Uses the time of the flush: the hash and then the caller's work are done inside write_atomic's
// callback instead of after it. `bytes` must stay unchanged throughout, or the hash would not fit
// what was written.
Result<void> write_file(ProjectFiles& files, std::string_view rel, std::string_view bytes, const WhileFlushing& work) {
  const sfs::path abs = TRY(resolve_write_path(files, rel));
  std::string hash;
  TRY(files.fs->write_atomic(abs, bytes, [&] {
    hash = project::hash_hex(bytes);
    work();
  }));
  note_own_change(files, abs, OwnChange::Written(std::move(hash)));
  bump(files.change_counter);
  notify_disk_hook(files, {std::string(rel)});
  return {};
}

// Gives one result per write, in the order of `writes`, and one failure does not stop the others.
// The hook gets a single call with the paths that succeeded, or none when nothing did.
std::vector<Result<void>> write_files(ProjectFiles& files,
                                      const std::vector<std::pair<std::string, std::string>>& writes) {
  std::vector<Result<void>> results(writes.size());
  std::vector<std::pair<sfs::path, std::string_view>> batch;
  std::vector<std::size_t> index_of;
  std::unordered_set<std::string> clean;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    auto abs = resolve_write_path_among(files, writes[i].first, false, clean);
    if (!abs) {
      results[i] = fail(std::move(abs).error());
      continue;
    }
    // The batch holds views of the contents in `writes`, which must outlive the call below. With
    // three writes of which the second is refused, the batch has two entries and `index_of` is 0,
    // 2, which leads each result back to its own place.
    batch.emplace_back(std::move(*abs), writes[i].second);
    index_of.push_back(i);
  }
  std::vector<Result<void>> done = files.fs->write_atomic_batch(batch);
  std::vector<std::string> changed;
  std::vector<std::pair<sfs::path, OwnChange>> notes;
  for (std::size_t k = 0; k < batch.size(); ++k) {
    const std::size_t i = index_of[k];
    results[i] = std::move(done[k]);
    if (!results[i]) continue;
    notes.emplace_back(std::move(batch[k].first), OwnChange::Written(project::hash_hex(writes[i].second)));
    bump(files.change_counter);
    changed.push_back(writes[i].first);
  }
  note_own_changes(files, std::move(notes));
  if (!changed.empty()) notify_disk_hook(files, changed);
  return results;
}

// Leaves no own-change note and does not raise the change counter, so is_own_change finds nothing
// new for this write; only the hook hears of it.
Result<void> write_file_quiet(ProjectFiles& files, std::string_view rel, std::string_view bytes) {
  const sfs::path abs = TRY(resolve_write_path(files, rel));
  TRY(files.fs->write_atomic(abs, bytes));
  notify_disk_hook(files, {std::string(rel)});
  return {};
}

IoResult<LockHandle> take_lock_file(const FileAccess& fs, const sfs::path& abs, std::chrono::milliseconds wait) {
  auto held = fs.lock_file(abs, wait);
  // Success, a busy lock and other errors go back as they are; only a missing folder is worth a
  // second try. That try gets the full `wait` again.
  if (held || held.error().kind != IoKind::NotFound) return held;
  // The first lock taken in a project makes the lock's folder; it is no
  // content, so it is neither noted nor told to the hook.
  TRY(fs.create_dir_all(abs.parent_path()));
  return fs.lock_file(abs, wait);
}

namespace {

// The folders whose entries are binder nodes: a change of what they hold
// is what other programs' indexes must catch up with.
bool in_binder_folders(std::string_view rel) {
  const std::string_view first = rel.substr(0, rel.find('/'));
  // No slash means the top level itself, such as "zazuv.yaml" or "codex", which holds no binder
  // node of its own. "trash" is the exception and counts even alone.
  if (first.size() == rel.size() && first != "trash") return false;  // a top-level file or folder made
  std::string lower(first);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower != "manuscript" && lower != "trash" && lower != "codex" && lower != "research") return false;
  // Temporary names are left out, since such a file is only a step on the way to its real name.
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken.
  const std::string_view last = rel.substr(rel.rfind('/') + 1);
  return !file_access::is_temp_name(std::string(last));
}

// A fresh stamp, never 0 (what a lock file holds before any program wrote
// one) and never the one it replaces.
std::uint64_t fresh_stamp(std::uint64_t old) {
  for (;;) {
    std::uint64_t word = 0;
    os_random::fill(std::span(reinterpret_cast<unsigned char*>(&word), sizeof word));
    if (word != 0 && word != old) return word;
  }
}

}  // namespace

WriteLock::~WriteLock() {
  // An object without files holds nothing and must not lower the depth.
  if (!files_) return;
  --files_->write_lock_depth;
  // Only the outermost lock has a handle, so a change made under nested locks is published once,
  // when the outermost ends.
  if (held_ && files_->binder_changed) {
    // Left before the lock goes, so that the next holder sees it.
    const std::uint64_t stamp = fresh_stamp(files_->binder_stamp);
    // Our own stamp is remembered only when it reached the file. The next lock_writes then finds
    // the two equal and does not take our change for another program's.
    if (held_->write_word(stamp)) files_->binder_stamp = stamp;
    files_->binder_changed = false;
  }
}

// Looks without taking the lock, so it can be asked often and does not wait. 0 means that no lock
// file exists yet, and no value means that it could not be read; the two must not be mixed up.
std::optional<std::uint64_t> peek_binder_stamp(const ProjectFiles& files) {
  auto abs = resolve_path(files, kWriteLockFile);
  if (!abs) return std::nullopt;
  auto bytes = files.fs->read_regular(*abs, 64);
  if (!bytes) {
    if (bytes.error().kind == IoKind::NotFound) return 0;
    return std::nullopt;
  }
  std::uint64_t word = 0;
  // Puts the bytes together with the lowest first, going from the last to the first: the bytes 34
  // 12 (hex) give 0x12, then 0x1234. A file shorter than 8 bytes counts as filled up with zeros,
  // and an empty one gives 0.
  for (std::size_t i = std::min<std::size_t>(bytes->size(), 8); i-- > 0;) {
    word = (word << 8) | static_cast<unsigned char>((*bytes)[i]);
  }
  return word;
}

// To be called after the change is on the disk. Under a held lock it only sets the flag, and the
// lock's end writes the stamp, so many changes share one.
void note_binder_change(ProjectFiles& files, std::string_view rel) {
  if (!in_binder_folders(rel)) return;
  files.binder_changed = true;
  if (files.write_lock_depth > 0) return;
  // A change made without the lock is published at once, where any program
  // has taken the lock before (a folder no program has locked yet, such as
  // a new project being made, is left without a lock file).
  if (auto lock_file = stat(files, kWriteLockFile); lock_file && *lock_file) (void)lock_writes(files, rel);
  files.binder_changed = false;
}

// Takes the file lock at the outermost level only; nested calls just raise the depth. `guarded`
// serves only to name the path in the Busy error. The returned lock points at `files`, which must
// outlive it and stay in place.
Result<WriteLock> lock_writes(ProjectFiles& files, std::string_view guarded) {
  LockHandle held;
  if (files.write_lock_depth == 0) {
    std::optional<std::string> unguarded;
    // The lock file itself is opened without following a link.
    if (auto abs = resolve_write_path(files, kWriteLockFile, true); !abs) {
      unguarded = error_text(files, abs.error());
    } else if (auto got = take_lock_file(*files.fs, *abs, kWriteLockWait); got) {
      held = std::move(*got);
      // A stamp other than the one last seen means that another program changed the binder in
      // between, so the index is marked as behind. A stamp that can't be read leaves the mark
      // alone.
      if (auto stamp = held->read_word(); stamp && *stamp != files.binder_stamp) {
        files.binder_stamp = *stamp;
        files.binder_behind = true;
      }
    } else if (got.error().kind == IoKind::ResourceBusy) {
      // A lock held by someone else is the one failure that stops the write. It returns before the
      // depth is raised, so no count is left over.
      return fail(CoreError::Busy(join_unchecked(files, guarded).string()));
    } else {
      unguarded = got.error().text;
    }
    // Where locking can't work at all, writing goes on without it rather than making the project
    // unusable, and the warning comes once per ProjectFiles and not at each write.
    if (unguarded && !files.write_lock_warned) {
      files.write_lock_warned = true;
      util::warn(fmt::format("writes are not guarded against other programs in this project: {}", *unguarded));
    }
  }
  ++files.write_lock_depth;
  return WriteLock(&files, std::move(held));
}

namespace {

// One move by the given rename, then the notes, the counter and the hook.
template <typename Rename>
Result<void> move_by(ProjectFiles& files, std::string_view from, std::string_view to, Rename&& rename) {
  // The source may be a link, which is moved as such. The target is checked down to its last
  // piece, so an existing link there is refused.
  const sfs::path src = TRY(resolve_write_path(files, from, true));
  const sfs::path dst = TRY(resolve_write_path(files, to));
  TRY(around_folder_op(files, [&] { return rename(src, dst); }));
  note_own_change(files, src, OwnChange::Removed());
  note_binder_change(files, from);
  note_binder_change(files, to);

  // From here on the move has happened, so failures of these looks don't fail the call; they only
  // make the note or the hook's list less exact.
  auto info = files.fs->entry_info(dst);
  const bool is_folder = info && info->has_value() && (*info)->is_dir;
  OwnChange target = OwnChange::Present();
  // A file up to the limit is read back and noted by hash, so that a later foreign change to it is
  // noticed. Folders, larger files and files that can't be read get the weaker note that something
  // is there.
  if (info && info->has_value() && (*info)->is_file && (*info)->size <= kMoveHashLimit) {
    if (auto bytes = files.fs->read_regular(dst, kNoLimit)) target = OwnChange::Written(project::hash_hex(*bytes));
  }
  note_own_change(files, dst, std::move(target));
  bump(files.change_counter);

  // The contents are walked only when a hook will use them. A link to a folder is not walked,
  // since what lies behind it did not move; it falls through to the two plain calls below.
  if (is_folder && files.disk_hook) {
    auto link = is_link(files, to);
    if (link && !*link) {
      // One call carries the whole move as old and new paths in turn, starting with the folder
      // itself: "research/a", "research/b", "research/a/x.md", "research/b/x.md".
      std::vector<std::string> list{std::string(from), std::string(to)};
      for (auto& p : moved_contents(files, from, to)) list.push_back(std::move(p));
      notify_disk_hook(files, list);
      return {};
    }
  }
  notify_disk_hook(files, {std::string(from)});
  notify_disk_hook(files, {std::string(to)});
  return {};
}

}  // namespace

Result<void> move_path(ProjectFiles& files, std::string_view from, std::string_view to) {
  return move_by(files, from, to, [&](const sfs::path& src, const sfs::path& dst) {
    return files.fs->rename_with_retry(src, dst);
  });
}

// Fails when `to` already exists instead of replacing it. The refusal comes from the rename
// itself, so no gap lies between a look and the move in which another program could make the
// target.
Result<void> move_path_new(ProjectFiles& files, std::string_view from, std::string_view to) {
  return move_by(files, from, to, [&](const sfs::path& src, const sfs::path& dst) -> Result<void> {
    if (auto r = files.fs->rename_noreplace(src, dst); !r) {
      return fail(error::busy_or_io(src.string(), dst.string(), r.error()));
    }
    return {};
  });
}

Result<void> write_new_file(ProjectFiles& files, std::string_view rel, std::string_view bytes) {
  return write_new_file(files, rel, bytes, WhileFlushing{});
}

// Writes the content under a temporary name and then renames it, so the final name never shows a
// half-written file, and an existing file is left as it is. `work` is handed on to the write of
// the temporary file.
Result<void> write_new_file(ProjectFiles& files, std::string_view rel, std::string_view bytes,
                            const WhileFlushing& work) {
  const sfs::path abs = TRY(resolve_write_path(files, rel));
  {
    // Held over the temporary file and the rename only. The block ends before the hook is called,
    // so a hook that writes the same path does not meet a lock its own caller holds.
    std::lock_guard hold(file_access::target_lock(abs));
    auto [tmp, w] = file_access::write_temp(
        abs, [&](const sfs::path& p) { return files.fs->write_fresh_while(p, bytes, work); });
    if (!w) return fail(error::io_at_path(tmp.string(), w.error()));
    // The likely failure is that the name is taken; the temporary file is then of no use and is
    // removed, and the rename's error is the one returned.
    if (auto r = files.fs->rename_noreplace(tmp, abs); !r) {
      (void)files.fs->remove_file(tmp);
      return fail(error::io_at_path(abs.string(), r.error()));
    }
  }
  note_own_change(files, abs, OwnChange::Written(project::hash_hex(bytes)));
  bump(files.change_counter);
  notify_disk_hook(files, {std::string(rel)});
  note_binder_change(files, rel);
  // Makes the new name itself last through a crash. It comes after the notes and the hook, so an
  // error from here means that the file exists and has been announced, but may not yet be lasting.
  if (auto s = files.fs->sync_dir(abs.parent_path()); !s) {
    return fail(error::io_at_path(abs.parent_path().string(), s.error()));
  }
  return {};
}

}  // namespace project

namespace watch {

bool is_ignored_path(const std::filesystem::path& root, const std::filesystem::path& abs) {
  const auto below = pieces_below(root, abs);
  // What lies outside the root is ignored, and so is the root itself, which leaves no pieces.
  if (!below || below->empty()) return true;
  const sfs::path& first = below->front();
  // Looked for at the top level only: "codex/.git/x" is not caught by this test.
  if (first == ".zazuv" || first == ".git") return true;
  // Also what is inside a folder under a temporary name: a new folder
  // before it is moved to its own.
  return std::ranges::any_of(*below, [](const sfs::path& piece) { return file_access::is_temp_name(piece.native()); });
}

}  // namespace watch

}  // namespace zazuv
