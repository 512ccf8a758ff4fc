#pragma once
// A recursive folder watcher on inotify with a debouncing thread of its own.
//
// Every subfolder is watched, and folders that appear later are added as
// they appear. Changes are collected per path; a path is reported once it
// has been quiet for the quiet time, and the paths due together go out in
// one batch. A lost-events overflow of the kernel queue is reported as an
// error batch, so the receiver knows to look at the whole folder again.
// Beside the batches, a journal keeps every path seen change for a reader
// that asks at its own time (the history, before a checkpoint).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/error.hpp"
#include "base/fs/watch_event.hpp"

namespace zazuv {

// Whether inotify reports every change to files on a file system of this
// type (statfs's f_type). Not on network and user-space file systems: a
// write made from another machine, or by the file system's own daemon,
// raises no event here.
bool watch_sees_every_change(std::uint64_t fs_type);

class FolderWatcher final : public Watcher {
 public:
  static constexpr std::chrono::milliseconds kQuietTime{300};

  // Fails with kind Other and the watcher's own message when inotify cannot
  // start or the folder cannot be watched.
  static IoResult<std::unique_ptr<FolderWatcher>> start(const std::filesystem::path& folder,
                                                        WatchCallback callback,
                                                        std::chrono::milliseconds quiet = kQuietTime);
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  // Stops the thread and joins it: no callback runs after this returns.
  ~FolderWatcher() override;
  std::shared_ptr<ChangeJournal> journal() const override;

  struct State;

 private:
  explicit FolderWatcher(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::shared_ptr<ChangeJournal> journal_;
  std::thread thread_;
};

}  // namespace zazuv
