#pragma once
// A FileAccess for tests: it passes every call to an inner FileAccess (the
// disk by default) and can make chosen operations fail, for the cases the
// disk cannot be made to produce on Linux: a file held by another program
// (EBUSY, or a hold code of a sharing emulation), a failing flush, a
// vanishing folder.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/fs/disk_file_access.hpp"
#include "base/fs/file_access.hpp"

namespace zazuv::testing {

enum class FaultOp {
  Read, ReadCapped, ReadRegular, WriteFresh, Rename, SyncDir, CreateDirAll, AppendSynced, ListDir,
  RemoveFile, RemoveDir, EntryInfo, IsLink, RemoveLink, Watch, RenameNoreplace, WriteFreshUnflushed, SyncFilesOn,
  LockFile, ReadPieces,
};

inline IoError busy_error() { return IoError::from_errno(EBUSY); }
inline IoError sharing_violation() { return IoError::held(kHoldSharingViolation, "sharing violation"); }

class FaultFileAccess final : public FileAccess {
 public:
  explicit FaultFileAccess(FileAccessPtr inner = std::make_shared<DiskFileAccess>()) : inner_(std::move(inner)) {}

  // The next `times` calls of `op` fail with `err`.
  void fail_times(FaultOp op, int times, IoError err) const {
    std::lock_guard g(mu_);
    faults_[op] = Fault{times, std::nullopt, std::nullopt, std::move(err)};
  }
  // Calls of `op` fail with `err` for `span`, counted from the first call
  // that meets the fault.
  void fail_for(FaultOp op, std::chrono::milliseconds span, IoError err) const {
    std::lock_guard g(mu_);
    faults_[op] = Fault{-1, span, std::nullopt, std::move(err)};
  }
  // Calls of `op` whose path (the source of a move) contains `needle`: the
  // first `skip` pass, the `times` after them fail with `err`.
  void fail_matching(FaultOp op, std::string needle, IoError err, int skip = 0, int times = 1) const {
    std::lock_guard g(mu_);
    matching_[op] = Matching{std::move(needle), skip, times, std::move(err)};
  }
  void clear(FaultOp op) const {
    std::lock_guard g(mu_);
    faults_.erase(op);
    matching_.erase(op);
  }
  // How often `op` was called (failed calls included).
  int calls(FaultOp op) const {
    std::lock_guard g(mu_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  // Run before every call of `op` reaches the inner FileAccess.
  void before(FaultOp op, std::function<void(const std::filesystem::path&)> step) const {
    std::lock_guard g(mu_);
    steps_[op] = std::move(step);
  }

  IoResult<std::string> read(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::Read, p));
    return inner_->read(p);
  }
  IoResult<std::string> read_capped(const std::filesystem::path& p, std::uint64_t limit) const override {
    TRY(hit(FaultOp::ReadCapped, p));
    return inner_->read_capped(p, limit);
  }
  IoResult<std::string> read_regular(const std::filesystem::path& p, std::uint64_t limit) const override {
    TRY(hit(FaultOp::ReadRegular, p));
    return inner_->read_regular(p, limit);
  }
  IoResult<PiecesRead> read_regular_pieces(const std::filesystem::path& p, const PiecesStart& start,
                                           const PieceSink& piece) const override {
    TRY(hit(FaultOp::ReadPieces, p));
    return inner_->read_regular_pieces(p, start, piece);
  }
  IoResult<void> write_fresh(const std::filesystem::path& p, std::string_view bytes) const override {
    TRY(hit(FaultOp::WriteFresh, p));
    return inner_->write_fresh(p, bytes);
  }
  IoResult<void> write_fresh_unflushed(const std::filesystem::path& p, std::string_view bytes) const override {
    TRY(hit(FaultOp::WriteFreshUnflushed, p));
    return inner_->write_fresh_unflushed(p, bytes);
  }
  IoResult<void> sync_files_on(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::SyncFilesOn, p));
    return inner_->sync_files_on(p);
  }
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const override {
    TRY(hit(FaultOp::Rename, from));
    return inner_->rename(from, to);
  }
  IoResult<void> sync_dir(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::SyncDir, p));
    return inner_->sync_dir(p);
  }
  IoResult<void> create_dir_all(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::CreateDirAll, p));
    return inner_->create_dir_all(p);
  }
  IoResult<void> append_synced(const std::filesystem::path& p, std::string_view bytes) const override {
    TRY(hit(FaultOp::AppendSynced, p));
    return inner_->append_synced(p, bytes);
  }
  IoResult<LockHandle> lock_file(const std::filesystem::path& p, std::chrono::milliseconds wait) const override {
    TRY(hit(FaultOp::LockFile, p));
    return inner_->lock_file(p, wait);
  }
  IoResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::ListDir, p));
    return inner_->list_dir(p);
  }
  IoResult<void> remove_file(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::RemoveFile, p));
    return inner_->remove_file(p);
  }
  IoResult<void> remove_dir(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::RemoveDir, p));
    return inner_->remove_dir(p);
  }
  IoResult<std::optional<DirEntry>> entry_info(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::EntryInfo, p));
    return inner_->entry_info(p);
  }
  IoResult<bool> is_link(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::IsLink, p));
    return inner_->is_link(p);
  }
  // Never made to fail: the stamp is only a shortcut for readers.
  IoResult<std::optional<FileStamp>> file_stamp(const std::filesystem::path& p) const override {
    return inner_->file_stamp(p);
  }
  IoResult<void> remove_link(const std::filesystem::path& p) const override {
    TRY(hit(FaultOp::RemoveLink, p));
    return inner_->remove_link(p);
  }
  // Starts watchers with `start` in place of the inner FileAccess, so a test
  // can hold the callback and call it itself.
  void watch_with(std::function<IoResult<WatchHandle>(const std::filesystem::path&, WatchCallback)> start) const {
    std::lock_guard g(mu_);
    watch_start_ = std::move(start);
  }
  IoResult<WatchHandle> watch(const std::filesystem::path& p, WatchCallback cb) const override {
    TRY(hit(FaultOp::Watch, p));
    std::function<IoResult<WatchHandle>(const std::filesystem::path&, WatchCallback)> start;
    {
      std::lock_guard g(mu_);
      start = watch_start_;
    }
    if (start) return start(p, std::move(cb));
    return inner_->watch(p, std::move(cb));
  }
  std::vector<std::chrono::milliseconds> retry_delays() const override { return inner_->retry_delays(); }
  IoResult<void> rename_noreplace(const std::filesystem::path& from,
                                  const std::filesystem::path& to) const override {
    TRY(hit(FaultOp::RenameNoreplace, from));
    return inner_->rename_noreplace(from, to);
  }

 private:
  struct Fault {
    int times;  // -1: bounded by time instead
    std::optional<std::chrono::milliseconds> span;
    std::optional<std::chrono::steady_clock::time_point> until;
    IoError err;
  };

  struct Matching {
    std::string needle;
    int skip;
    int times;
    IoError err;
  };

  IoResult<void> hit(FaultOp op, const std::filesystem::path& p) const {
    std::function<void(const std::filesystem::path&)> step;
    std::optional<IoError> err;
    {
      std::lock_guard g(mu_);
      ++calls_[op];
      if (auto s = steps_.find(op); s != steps_.end()) step = s->second;
      if (auto m = matching_.find(op); m != matching_.end() && p.string().find(m->second.needle) != std::string::npos) {
        if (m->second.skip > 0) {
          --m->second.skip;
        } else if (m->second.times > 0) {
          --m->second.times;
          err = m->second.err;
        }
      }
      if (auto it = faults_.find(op); !err && it != faults_.end()) {
        Fault& f = it->second;
        if (f.span) {
          const auto now = std::chrono::steady_clock::now();
          if (!f.until) f.until = now + *f.span;
          if (now < *f.until) err = f.err;
        } else if (f.times > 0) {
          --f.times;
          err = f.err;
        }
      }
    }
    if (step) step(p);
    if (err) return fail_io(*err);
    return {};
  }

  FileAccessPtr inner_;
  mutable std::mutex mu_;
  mutable std::map<FaultOp, Fault> faults_;
  mutable std::map<FaultOp, Matching> matching_;
  mutable std::map<FaultOp, int> calls_;
  mutable std::map<FaultOp, std::function<void(const std::filesystem::path&)>> steps_;
  mutable std::function<IoResult<WatchHandle>(const std::filesystem::path&, WatchCallback)> watch_start_;
};

}  // namespace zazuv::testing
