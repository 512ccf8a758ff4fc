#include "base/fs/file_access.hpp"

#include <mutex>
#include <unordered_set>
#include <thread>

#include "base/fs/target_locks.hpp"

namespace zazuv {

namespace {

IoError not_regular() { return IoError::other("not a regular file"); }

std::string display(const std::filesystem::path& p) { return p.string(); }

}  // namespace

IoResult<std::string> FileAccess::read_regular(const std::filesystem::path& path,
                                               std::uint64_t limit) const {
  auto link = is_link(path);
  if (!link) return fail_io(std::move(link).error());
  if (*link) return fail_io(not_regular());
  auto info = entry_info(path);
  if (!info) return fail_io(std::move(info).error());
  if (!*info || !(*info)->is_file) return fail_io(not_regular());
  return read_capped(path, limit);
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

IoResult<void> FileAccess::write_fresh_while(const std::filesystem::path& path, std::string_view bytes,
                                             const WhileFlushing& work) const {
  auto w = write_fresh(path, bytes);
  if (w) work();
  return w;
}

namespace {

// The temporary made by `write_temp`, renamed over the target, the folder
// flushed.
template <typename WriteTemp>
Result<void> replace_by_temp(const FileAccess& files, const std::filesystem::path& path, WriteTemp&& write_temp) {
  const std::filesystem::path tmp = file_access::temp_sibling(path);
  // Two writers of one target in this process would share the temporary
  // name, and write_fresh clears a leftover of that name: without this lock
  // one writer could delete the other's half-written file, or rename it over
  // the target. One target's writes therefore run one at a time.
  std::lock_guard hold(file_access::target_lock(path));
  if (auto w = write_temp(tmp); !w) return fail(error::io_at_path(display(tmp), w.error()));
  if (auto r = files.rename_with_retry(tmp, path); !r) {
    (void)files.remove_file(tmp);
    return fail(std::move(r).error());
  }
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
  std::vector<Result<void>> results(writes.size());
  if (writes.empty()) return results;
  std::vector<std::filesystem::path> temps(writes.size());
  std::vector<bool> written(writes.size(), false);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    temps[i] = file_access::temp_sibling(writes[i].first);
    std::lock_guard hold(file_access::target_lock(writes[i].first));
    if (auto w = write_fresh_unflushed(temps[i], writes[i].second); !w) {
      (void)remove_file(temps[i]);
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
  std::unordered_set<std::filesystem::path, PathHash> seen_parents;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!written[i]) continue;
    std::lock_guard hold(file_access::target_lock(writes[i].first));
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
  TRY(rename_retrying(from, to, [] { return true; }));
  return {};
}

Result<bool> FileAccess::rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const ContinueTest& keep_going) const {
  const auto delays = retry_delays();
  for (std::size_t attempt = 0;; ++attempt) {
    if (!keep_going()) return false;
    auto r = rename(from, to);
    if (r) return true;
    if (!error::is_busy(r.error())) return fail(error::busy_or_io(display(from), display(to), r.error()));
    if (attempt >= delays.size()) return fail(CoreError::Busy(display(to)));
    std::this_thread::sleep_for(delays[attempt]);
  }
}

namespace file_access {

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp += std::string(kTempSuffix);
  return tmp;
}

bool is_temp_name(std::string_view name) { return name.ends_with(kTempSuffix); }

}  // namespace file_access

}  // namespace zazuv
