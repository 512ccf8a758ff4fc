#pragma once
// The lock every program of this kind takes on a project's history while it
// writes a version: from reading HEAD and staging the folder to moving the
// branch (and, for a snapshot, its tag; for a restore, the whole restore).
// Packing the store takes it too, since it sets loose objects aside.
// The git library's own lock files make a second writer fail at once; with
// this lock a second program waits for the first one's version instead, and
// then finds nothing left to record or records what came after it. A git
// lock file met while this lock is held was therefore left by a program that
// died or by another git program, and the stale-lock rule answers it.
//
// Lock order: the history lock of this process, then this one, then the
// store lock and the project's write lock. It is never taken while the
// write lock is held.

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"

namespace zazuv {
struct ProjectHandle;
}

namespace zazuv::history {

// Beside the write lock, in the folder the history and the watcher leave out.
inline constexpr std::string_view kVersionLockFile = ".zazuv/local/history.lock";
// How long a version waits for another program's. A checkpoint of a book of
// a few hundred scenes takes well under a second; the first one of a book
// with hundreds of megabytes of pictures takes tens of seconds to compress
// on a slow disk, and a restore of the whole book holds the lock while it
// writes every file. A program stopped while it holds the lock (a dead one
// holds nothing: the system lets go of its lock) is answered busy after
// this long.
inline constexpr std::chrono::seconds kVersionLockWait{60};

// Held while a version is written. A take while this process holds it
// already (a checkpoint inside a restore) shares the outer one; the lock is
// let go when the outermost goes.
class VersionLock {
 public:
  VersionLock() = default;
  VersionLock(VersionLock&& other) noexcept
      : depth_(std::exchange(other.depth_, nullptr)), held_(std::move(other.held_)) {}
  VersionLock(const VersionLock&) = delete;
  VersionLock& operator=(const VersionLock&) = delete;
  VersionLock& operator=(VersionLock&&) = delete;
  ~VersionLock() {
    if (depth_) --*depth_;
  }
  // Whether other programs are kept out (false for a nested take, without an
  // open history, or where the file system keeps no locks).
  bool guards() const { return held_ != nullptr; }

 private:
  friend Result<VersionLock> lock_versions(ProjectHandle& handle);
  VersionLock(std::uint32_t* depth, LockHandle held) : depth_(depth), held_(std::move(held)) {}

  std::uint32_t* depth_ = nullptr;
  LockHandle held_;
};

// With this process's history lock held: the version lock of the open
// history (nothing to hold without one). Another program's version is
// waited for up to the history's lock wait (kVersionLockWait unless its
// options say otherwise), then Busy at the history's folder. Where no lock
// can be had (a file system without locks, a folder that cannot hold the
// lock file) versions go on guarded only within this process, with one
// warning per open history.
Result<VersionLock> lock_versions(ProjectHandle& handle);

}  // namespace zazuv::history
