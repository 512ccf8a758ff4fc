/*
 * Supplies the plain forms of the optional file operations and the composites built on the
 * primitives that an implementation provides. A replacing write goes through one path: a randomly
 * named sibling is written, renamed over the target with retries while it is busy, and then the
 * parent folder is flushed. The batch form runs the same steps in phases over many files, so that
 * flushes are shared. A lock per target, taken from target_locks, is held around the steps that
 * touch that target's files. The order of content flush, rename and folder flush is what makes a
 * replacement durable, so it must be kept.
 */
#include "base/fs/file_access.hpp"

#include <mutex>
#include <unordered_set>
#include <thread>

#include "base/fs/target_locks.hpp"
#include "base/os_random.hpp"

namespace zazuv {

namespace {

IoError not_regular() { return IoError::other("not a regular file"); }

std::string display(const std::filesystem::path& p) { return p.string(); }

}  // namespace

IoResult<std::string> FileAccess::read_regular(const std::filesystem::path& path,
                                               std::uint64_t limit) const {
  // The link test comes first because entry_info follows links: a link to a regular file would
  // pass the is_file check below.
  auto link = is_link(path);
  if (!link) return fail_io(std::move(link).error());
  if (*link) return fail_io(not_regular());
  auto info = entry_info(path);
  if (!info) return fail_io(std::move(info).error());
  if (!*info || !(*info)->is_file) return fail_io(not_regular());
  return read_capped(path, limit);
}

IoResult<PiecesRead> FileAccess::read_regular_pieces(const std::filesystem::path& path, const PiecesStart& start,
                                                     const PieceSink& piece) const {
  auto link = is_link(path);
  if (!link) return fail_io(std::move(link).error());
  if (*link) return PiecesRead::not_regular;
  auto info = entry_info(path);
  if (!info) return fail_io(std::move(info).error());
  // Missing is told apart from not regular here, whereas read_regular answers both with the same
  // error.
  if (!*info) return fail_io(IoError::make(IoKind::NotFound, "no such file"));
  if (!(*info)->is_file) return PiecesRead::not_regular;
  auto bytes = read_regular(path, kNoLimit);
  if (!bytes) return fail_io(std::move(bytes).error());
  // The size told is that of the bytes already in memory, so it matches what `piece` gets even if
  // the file changed after entry_info looked. An empty file still gives one call of `piece`, with
  // an empty view.
  if (!start(bytes->size())) return PiecesRead::stopped;
  piece(*bytes);
  return PiecesRead::read;
}

IoResult<std::optional<FileStamp>> FileAccess::file_stamp(const std::filesystem::path&) const {
  return std::optional<FileStamp>{};
}

std::vector<IoResult<void>> FileAccess::sync_dirs(const std::vector<std::filesystem::path>& folders) const {
  std::vector<IoResult<void>> out;
  out.reserve(folders.size());
  for (const std::filesystem::path& folder : folders) out.push_back(sync_dir(folder));
  return out;
}

std::vector<std::chrono::milliseconds> FileAccess::retry_delays() const {
  using std::chrono::milliseconds;
  return {milliseconds(50), milliseconds(100), milliseconds(150), milliseconds(200)};
}

IoResult<std::uint64_t> FileLock::read_word() const {
  return fail_io(IoError::make(IoKind::Unsupported, "this lock keeps no word"));
}

IoResult<void> FileLock::write_word(std::uint64_t) const {
  return fail_io(IoError::make(IoKind::Unsupported, "this lock keeps no word"));
}

IoResult<LockHandle> FileAccess::lock_file(const std::filesystem::path&, std::chrono::milliseconds) const {
  return fail_io(IoError::make(IoKind::Unsupported, "no file locks here"));
}

IoResult<void> FileAccess::write_fresh_while(const std::filesystem::path& path, std::string_view bytes,
                                             const WhileFlushing& work) const {
  auto w = write_fresh(path, bytes);
  // An empty std::function throws when called, hence the test of `work` itself; a failed write
  // skips the work.
  if (w && work) work();
  return w;
}

namespace {

// The temporary made by `write_one`, renamed over the target, the folder
// flushed.
template <typename WriteOne>
Result<void> replace_by_temp(const FileAccess& files, const std::filesystem::path& path, WriteOne&& write_one) {
  // Every write has a temporary of its own; the lock keeps one target's
  // writes in this process in the order they were asked for.
  std::lock_guard hold(file_access::target_lock(path));
  auto [tmp, w] = file_access::write_temp(path, write_one);
  // The error names the temporary, not the target, which has not been touched at this point.
  if (!w) return fail(error::io_at_path(display(tmp), w.error()));
  if (auto r = files.rename_with_retry(tmp, path); !r) {
    (void)files.remove_file(tmp);
    return fail(std::move(r).error());
  }
  // A bare name such as "notes.md" has an empty parent path, and then no folder is flushed.
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    // The new content is already in place; only its durability is in doubt.
    if (auto s = files.sync_dir(parent); !s) return fail(error::io_at_path(display(parent), s.error()));
  }
  return {};
}

}  // namespace

Result<void> FileAccess::write_atomic(const std::filesystem::path& path, std::string_view bytes) const {
  return replace_by_temp(*this, path, [&](const std::filesystem::path& tmp) { return write_fresh(tmp, bytes); });
}

Result<void> FileAccess::write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      const WhileFlushing& work) const {
  return replace_by_temp(*this, path,
                         [&](const std::filesystem::path& tmp) { return write_fresh_while(tmp, bytes, work); });
}

std::vector<Result<void>> FileAccess::write_atomic_batch(
    const std::vector<std::pair<std::filesystem::path, std::string_view>>& writes) const {
  // Each result starts as success and is overwritten only on failure, so the later phases can tell
  // from it which files are still good.
  std::vector<Result<void>> results(writes.size());
  if (writes.empty()) return results;
  std::vector<std::filesystem::path> temps(writes.size());
  std::vector<bool> written(writes.size(), false);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // The lock is dropped at the end of each round, so this loop never holds two target locks at
    // once and a target listed twice does not block itself.
    std::lock_guard hold(file_access::target_lock(writes[i].first));
    auto [tmp, w] = file_access::write_temp(writes[i].first, [&](const std::filesystem::path& p) {
      return write_fresh_unflushed(p, writes[i].second);
    });
    temps[i] = std::move(tmp);
    if (!w) {
      // With AlreadyExists the file at that name was made by someone else and must stay; after
      // other errors a partial temporary may be left, so it is removed.
      if (w.error().kind != IoKind::AlreadyExists) (void)remove_file(temps[i]);
      results[i] = fail(error::io_at_path(display(temps[i]), w.error()));
    } else {
      written[i] = true;
    }
  }
  // Every new content reaches the disk before any of them replaces a file.
  std::vector<std::filesystem::path> fresh;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (written[i]) fresh.push_back(temps[i]);
  }
  // sync_fresh_files takes the first path without checking, so it must not be called with an empty
  // list. If the flush fails, every temporary still pending is dropped and no target has been
  // replaced.
  if (auto s = fresh.empty() ? IoResult<void>() : sync_fresh_files(fresh); !s) {
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (!written[i]) continue;
      (void)remove_file(temps[i]);
      results[i] = fail(error::io_at_path(display(temps[i]), s.error()));
      written[i] = false;
    }
  }
  struct PathHash {
    std::size_t operator()(const std::filesystem::path& p) const { return std::filesystem::hash_value(p); }
  };
  std::vector<std::filesystem::path> parents;
  // The set finds repeats while the vector keeps the order, which lets synced[k] be matched to
  // parents[k]. Three files in "a" and one in "b" give two folder flushes.
  std::unordered_set<std::filesystem::path, PathHash> seen_parents;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!written[i]) continue;
    std::lock_guard hold(file_access::target_lock(writes[i].first));
    // Renames run in index order, so for a target listed twice the later entry's content ends up
    // in place. One failed rename does not stop the others.
    if (auto r = rename_with_retry(temps[i], writes[i].first); !r) {
      (void)remove_file(temps[i]);
      results[i] = fail(std::move(r).error());
      continue;
    }
    std::filesystem::path parent = writes[i].first.parent_path();
    if (!parent.empty() && seen_parents.insert(parent).second) parents.push_back(std::move(parent));
  }
  const std::vector<IoResult<void>> synced = sync_dirs(parents);
  for (std::size_t k = 0; k < parents.size(); ++k) {
    if (synced[k]) continue;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      // Only results that are still good are changed, so an earlier error is kept. A failure set
      // here means the new content is in place but may not survive a crash.
      if (results[i] && writes[i].first.parent_path() == parents[k]) {
        results[i] = fail(error::io_at_path(display(parents[k]), synced[k].error()));
      }
    }
  }
  return results;
}

Result<void> FileAccess::write_text_atomic(const std::filesystem::path& path, std::string_view text) const {
  return write_atomic(path, text);
}

Result<void> FileAccess::rename_with_retry(const std::filesystem::path& from,
                                           const std::filesystem::path& to) const {
  // The test always says yes, so the false answer cannot occur and the value can be dropped.
  TRY(rename_retrying(from, to, [] { return true; }));
  return {};
}

Result<bool> FileAccess::rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const ContinueTest& keep_going) const {
  const auto delays = retry_delays();
  for (std::size_t attempt = 0;; ++attempt) {
    // Asked again after each wait, so a caller can give up between attempts; false means that no
    // rename has happened.
    if (!keep_going()) return false;
    auto r = rename(from, to);
    if (r) return true;
    // Only a busy error is worth waiting for; any other one ends the loop at once.
    if (!error::is_busy(r.error())) return fail(error::busy_or_io(display(from), display(to), r.error()));
    // Four delays allow five attempts: attempts 0 to 3 each sleep after failing, 500 ms in total
    // by default, and attempt 4 fails with Busy without sleeping.
    if (attempt >= delays.size()) return fail(CoreError::Busy(display(to)));
    std::this_thread::sleep_for(delays[attempt]);
  }
}

namespace file_access {

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  // Appending with += adds no separator, so the temporary stays in the target's folder and the
  // rename does not have to cross file systems.
  tmp += ".";
  tmp += os_random::hex(8);
  tmp += std::string(kTempSuffix);
  return tmp;
}

TempWrite write_temp(const std::filesystem::path& target,
                     const std::function<IoResult<void>(const std::filesystem::path&)>& write) {
  // 64 random bits make a taken name all but impossible; the retries are for
  // a name that another program put there on purpose.
  constexpr int kNameTries = 4;
  TempWrite out;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    out.path = temp_sibling(target);
    out.written = write(out.path);
    // Only a taken name is worth another try. After the fourth one, AlreadyExists is returned
    // together with the last name.
    if (out.written || out.written.error().kind != IoKind::AlreadyExists) break;
  }
  return out;
}

bool is_temp_name(std::string_view name) { return name.ends_with(kTempSuffix); }

}  // namespace file_access

}  // namespace zazuv
