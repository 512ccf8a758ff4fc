#include "core/project/documents/doc_io.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/hash/hash_hex.hpp"
#include "base/naming.hpp"
#include "base/unicode.hpp"
#include "base/ascii_label.hpp"
#include "core/project/hooks/conflicts_hooks.hpp"
#include "core/project/documents/doc_command.hpp"
#include "core/project/documents/doc_index.hpp"
#include "core/project/kinds/node_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/watch/catch_up.hpp"

namespace zazuv::project {

namespace {

std::int64_t unix_seconds(const ProjectStore& store) { return std::max<std::int64_t>(0, store.clock->now().seconds); }

// Writes `text` into a program folder under the first free name for the
// stem, never over a file: a name another program took since the listing
// is passed over for the next free one. The project-relative path in NFC.
Result<std::string> save_aside(ProjectStore& store, std::string_view folder, const std::string& stem,
                               std::string_view text) {
  TRY(create_dir_all(store.files, folder));
  std::vector<std::string> names = TRY(list_dir_names(store.files, folder));
  for (;;) {
    std::string name = naming::unique_name(stem, ".md", names);
    const std::string path = binder::join_path(folder, name);
    auto made = write_new_file(store.files, path, text);
    if (made) return unicode::nfc(path);
    if (made.error().kind() != CoreError::Kind::Io || made.error().io().kind != IoKind::AlreadyExists) {
      return fail(std::move(made).error());
    }
    names.push_back(std::move(name));
  }
}

// "{name less .md}.{label}.{seconds}.theirs" in the conflicts folder. The
// copy holds the refused write: the disk's own head with the submitted body,
// so the writer's text outlives the editor and the conflict list compares it
// with what is on disk.
Result<std::string> save_conflict_copy(ProjectStore& store, const IndexEntry& entry, std::string_view text) {
  std::string name = binder::file_name(entry);
  if (name.ends_with(".md")) name.resize(name.size() - 3);
  const std::string stem = fmt::format("{}.{}.{}.theirs", name, git::ascii_label(entry.id), unix_seconds(store));
  return save_aside(store, kConflictsFolder, stem, text);
}

// Hands the change of a write to the pending statistics and appends the
// rows that are due; rows that could not be written stay pending.
void record_write_stats(ProjectStore& store, const std::string& id, Counts before, Counts after) {
  const std::int64_t words = std::int64_t{after.words} - std::int64_t{before.words};
  const std::int64_t chars = std::int64_t{after.chars} - std::int64_t{before.chars};
  std::vector<stats::StatsRow> due = stats::swap_pending_deltas(store.pending_stats, id, words, chars, store.clock->now());
  if (due.empty()) return;
  if (auto left = append_stats(store, std::move(due))) stats::return_rows(store.pending_stats, std::move(*left));
}

const DocEntry& doc_of(const ProjectStore& store, std::string_view id) {
  return *store.index.entries.at(std::string(id)).doc();
}

WriteResult written(std::string hash, Counts counts) {
  return WriteResult{WriteResult::Written{std::move(hash), counts, {}}};
}

Result<WriteResult> write_locked(ProjectStore& store, std::string_view id, std::string_view body,
                                 std::string_view base_hash) {
  const IndexEntry* entry = TRY(find_node(store, id));
  TRY(binder::require_document(*entry));
  // From the read of the disk to the rename (or the conflict copy): another
  // program's write from the same base waits, then meets a conflict.
  auto lock = lock_writes(store.files, entry->path);
  if (!lock) {
    if (is_busy_error(lock.error())) return WriteResult{WriteResult::Busy{}};
    return fail(std::move(lock).error());
  }
  if (store.files.binder_behind) {
    // Another program moved something: the document is written where it is.
    catch_up(store);
    entry = TRY(store::node_by_id(store.index, id));
    TRY(binder::require_document(*entry));
  }
  const std::string path = entry->path;

  auto read = read_optional(store.files, path);
  if (!read) {
    if (is_busy_error(read.error())) return WriteResult{WriteResult::Busy{}};
    return fail(std::move(read).error());
  }
  if (!*read) return fail(CoreError::NotFound(std::string(id)));
  const std::string& disk = **read;
  const frontmatter::FrontSplit split = frontmatter::split_lenient(disk);
  // The body on disk is most often the one the index holds: its hash is
  // known without hashing it again.
  const DocEntry* held = entry->doc();
  const std::string disk_hash = held && held->body == split.body ? held->hash : hash_hex(split.body);

  if (split.body == body) {
    TRY(parse_doc(store, id, disk));
    return written(disk_hash, doc_of(store, id).counts);
  }

  if (disk_hash != base_hash) {
    const std::string saved = TRY(save_conflict_copy(store, *entry, doc_text_with_body(split, body)));
    util::warn(fmt::format("conflict on {}: submitted version saved to {}", display_path(store.files, path),
                           display_path(store.files, saved)));
    TRY(parse_doc(store, id, disk));
    return WriteResult{WriteResult::Conflict{disk_hash, saved}};
  }

  const DocEntry& before_doc = doc_of(store, id);
  const Counts before = before_doc.hash == disk_hash ? before_doc.counts : counts::count_text(split.body);
  const bool counted = !codex::is_codex_entry(*entry) && !research::node_in_research(store.index, id);
  const std::string text = doc_text_with_body(split, body);
  // The new entry is worked out while the text goes to the disk, and taken
  // only once the write is through.
  ParsedDoc parsed;
  if (auto w = write_file(store.files, path, text, [&] { parsed = parse_doc_bytes(text); }); !w) {
    if (is_busy_error(w.error())) return WriteResult{WriteResult::Busy{}};
    return fail(std::move(w).error());
  }
  TRY(set_parsed_doc(store, id, std::move(parsed)));
  const DocEntry& after = doc_of(store, id);
  if (counted) record_write_stats(store, std::string(id), before, after.counts);
  // The hash of the body as sent, which the interface holds: should the file
  // read back otherwise (a body that itself begins like front matter in a
  // file without any), its next write meets a conflict instead of stacking
  // that block on the disk's.
  return written(after.body == body ? after.hash : hash_hex(body), after.counts);
}

}  // namespace

Result<DocRead> read_doc_reply(ProjectHandle& handle, std::string_view id) {
  return run_doc_command(handle, id, [&](ProjectStore& store) -> Result<DocRead> {
    const IndexEntry* entry = TRY(find_node(store, id));
    TRY(binder::require_document(*entry));
    TRY(load_doc(store, id));
    entry = TRY(store::node_by_id(store.index, id));
    const DocEntry& doc = *entry->doc();
    return DocRead{binder::doc_meta(*entry), doc.body, doc.hash};
  });
}

Result<WriteResult> write_doc(ProjectHandle& handle, std::string_view id, std::string_view body,
                              std::string_view base_hash) {
  auto result = run_doc_command(handle, id, [&](ProjectStore& store) { return write_locked(store, id, body, base_hash); });
  if (result) {
    if (const auto* c = std::get_if<WriteResult::Conflict>(&result->value)) {
      const std::string& saved = c->saved_to;
      conflicts::rescan_after_write(handle, {saved.substr(saved.rfind('/') + 1)});
    }
  }
  return result;
}

Result<std::string> save_recovery(ProjectHandle& handle, std::string_view id, std::string_view title,
                                  std::string_view text) {
  StoreGuard store = lock_store(handle);
  // Every program's copies share the folder: the name is picked and the copy
  // made under the write lock.
  const WriteLock lock = TRY(lock_writes(store->files, kRecoveryFolder));
  const std::string stem =
      fmt::format("{}.{}.{}", naming::title_stem(title), git::ascii_label(id), unix_seconds(*store));
  const std::string path = TRY(save_aside(*store, kRecoveryFolder, stem, text));
  util::warn(fmt::format("unsaved text of {} saved to {}", id, display_path(store->files, path)));
  return path;
}

}  // namespace zazuv::project
