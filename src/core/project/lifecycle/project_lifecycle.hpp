#pragma once
// Opening, creating, connecting, refreshing and closing a project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs/file_access.hpp"
#include "core/project/project_store.hpp"
#include "core/stats/stats_row.hpp"

namespace zazuv::project {

inline constexpr std::chrono::milliseconds kPeriodicStep{5000};

Result<LoadedProject> open(const std::filesystem::path& folder);
Result<LoadedProject> open_with(FileAccessPtr fa, const std::filesystem::path& folder);
Result<LoadedProject> create(const std::filesystem::path& folder, std::string_view title);
Result<LoadedProject> create_project(FileAccessPtr fa, const std::filesystem::path& folder, std::string_view title);
// The title trimmed; "the title is empty" when nothing is left.
Result<std::string> require_title(std::string_view title);

// What create_project puts into the new folder, not yet written: its
// configuration and the manuscript's folder file with fresh ids, the
// folders, and every file (project-relative path, bytes).
struct ProjectSkeleton {
  ProjectConfig config;
  FolderMeta manuscript;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> files;
};
// The files of a project in that folder, as create_project and open use them.
ProjectFiles project_files_for(FileAccessPtr fa, const std::filesystem::path& folder);
// The skeleton for a title require_title accepted.
ProjectSkeleton new_skeleton(std::string_view title);
// The folder of a new project: an empty one as it is, a missing one made
// (with the folders above it flushed); AlreadyExists for anything else.
Result<void> prepare_new_folder(ProjectFiles& files);
// prepare_new_folder that answers the folders it made (the project's own
// first, then the missing ones above it): none for an empty folder.
Result<std::vector<std::filesystem::path>> make_new_folder(ProjectFiles& files);
// Reads zazuv.yaml, reconciles the folder and builds the store and handle.
Result<LoadedProject> load_from_folder(ProjectFiles files);

// The open project around a loaded one: running, no watcher, no sink.
OpenProject make_open_project(LoadedProject loaded);
void mark_closed(ProjectHandle& handle);
// Marks the store closed, clears the running flag and releases the watcher.
void stop_watching(OpenProject& open);
// The last step of a close: running cleared, the store marked closed, the
// pending statistics written (dropped with a warning when they cannot be),
// the close checkpoint. Also stops the periodic worker.
void finish_close(OpenProject& open);

std::filesystem::path root_path(ProjectHandle& handle);
bool view_complete(ProjectHandle& handle);
Result<const IndexEntry*> find_node(ProjectStore& store, std::string_view id);
void set_device_id(ProjectHandle& handle, const std::string& device);
void install_event_sink(OpenProject& open, EventSink sink);
// What the folder watcher's batches are handed to, on the watcher's thread,
// with the store, the running flag and the sink of the open project.
using BatchHandler = void (*)(const WatchBatch& batch, StoreCell& cell, const std::atomic<bool>& running,
                              const EventSink& sink);
// The absolute, normal form of a project folder's path, as the store keeps it.
std::filesystem::path project_root_for(const std::filesystem::path& folder);

// A folder watcher started before its project is loaded, so that a change
// made while the load reads the files reaches it: its batches wait in the
// hold until release_held_batches hands them to the open project.
struct BatchHold;
struct HeldWatch {
  std::filesystem::path root;
  WatchHandle watcher;
  std::shared_ptr<BatchHold> hold;
};
// None when the watcher cannot start (connect_events then tries again and
// warns).
std::optional<HeldWatch> hold_watch(const FileAccessPtr& fs, const std::filesystem::path& root);

// Installs the sink, delivers the conflict events of the load, starts the
// folder watcher with the handler (or takes the held one of the same
// folder, still holding its batches), and the periodic worker.
void connect_events(OpenProject& open, EventSink sink, BatchHandler on_batch,
                    std::optional<HeldWatch> held = std::nullopt);
// Hands what a held watcher gathered to the handler, and from now on each
// batch as it comes; nothing for a watcher started by connect_events.
void release_held_batches(OpenProject& open);

// Re-reads zazuv.yaml; true when the configuration changed.
Result<bool> reload_project_file(ProjectStore& store);
// Reconciles the folder anew; the previous index, or none when it failed
// (the current view stays, marked stale).
std::optional<BinderIndex> rescan(ProjectStore& store);
std::vector<ProjectEvent> refresh_if_stale(ProjectStore& store);

// Appends rows to this device's statistics file; the rows back when they
// could not be written.
std::optional<std::vector<stats::StatsRow>> append_stats(ProjectStore& store, std::vector<stats::StatsRow> rows);
// Writes every pending row now, trying five times; kept for later on failure.
void flush_stats(ProjectStore& store);

std::optional<std::string> env_var(std::string_view name);
// The current time as a file time, for the reconcile.
std::filesystem::file_time_type file_now();

}  // namespace zazuv::project
