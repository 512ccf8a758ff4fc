#include "base/fs/file_access.hpp"

#include <mutex>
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

std::vector<std::chrono::milliseconds> FileAccess::retry_delays() const {
  using std::chrono::milliseconds;
  return {milliseconds(50), milliseconds(100), milliseconds(150), milliseconds(200)};
}

Result<void> FileAccess::write_atomic(const std::filesystem::path& path, std::string_view bytes) const {
  const std::filesystem::path tmp = file_access::temp_sibling(path);
  // Two writers of one target in this process would share the temporary
  // name, and write_fresh clears a leftover of that name: without this lock
  // one writer could delete the other's half-written file, or rename it over
  // the target. One target's writes therefore run one at a time.
  std::lock_guard hold(file_access::target_lock(path));
  if (auto w = write_fresh(tmp, bytes); !w) return fail(error::io_at_path(display(tmp), w.error()));
  if (auto r = rename_with_retry(tmp, path); !r) {
    (void)remove_file(tmp);
    return fail(std::move(r).error());
  }
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    // The new content is already in place; only its durability is in doubt.
    if (auto s = sync_dir(parent); !s) return fail(error::io_at_path(display(parent), s.error()));
  }
  return {};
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
  std::vector<std::filesystem::path> parents;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    if (!written[i]) continue;
    std::lock_guard hold(file_access::target_lock(writes[i].first));
    if (auto r = rename_with_retry(temps[i], writes[i].first); !r) {
      (void)remove_file(temps[i]);
      results[i] = fail(std::move(r).error());
      continue;
    }
    std::filesystem::path parent = writes[i].first.parent_path();
    if (!parent.empty() && std::find(parents.begin(), parents.end(), parent) == parents.end()) {
      parents.push_back(std::move(parent));
    }
  }
  for (const std::filesystem::path& parent : parents) {
    if (auto s = sync_dir(parent); !s) {
      for (std::size_t i = 0; i < writes.size(); ++i) {
        if (results[i] && writes[i].first.parent_path() == parent) {
          results[i] = fail(error::io_at_path(display(parent), s.error()));
        }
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
