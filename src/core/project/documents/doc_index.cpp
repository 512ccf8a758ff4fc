/*
 * Keeps the index's documents and folders in step with their files, and checks and replaces
 * document bodies. Text from disk goes through parse_doc_bytes and set_parsed_doc into the index
 * entry, whether it was loaded or just written. Hashes are taken over the body's bytes as stored,
 * so check_body_hash can compare a caller's hash with the disk. The functions take the store by
 * reference and lock nothing themselves.
 */
#include "core/project/documents/doc_index.hpp"

#include <unordered_map>

#include "base/hash/hash_hex.hpp"
#include "base/parallel.hpp"
#include "base/unicode.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/frontmatter/frontmatter_io.hpp"
#include "core/project/lifecycle/project_lifecycle.hpp"
#include "core/project/watch/catch_up.hpp"
#include "core/project/reconcile/reconcile.hpp"

namespace zazuv {

namespace project {

namespace {


// A document's current text; NotFound with the id when the file is gone.
Result<std::string> read_doc_text(ProjectStore& store, const IndexEntry& entry) {
  auto bytes = TRY(read_optional(store.files, entry.path));
  if (!bytes) return fail(CoreError::NotFound(entry.id));
  return std::move(*bytes);
}

// The node as a document, looked up with one rescan for an unknown id.
Result<const IndexEntry*> find_document(ProjectStore& store, std::string_view id) {
  const IndexEntry* entry = TRY(find_node(store, id));
  TRY(binder::require_document(*entry));
  return entry;
}

}  // namespace

// Busy comes in three shapes: two kinds of its own, and an Io error whose cause is busy. The kind
// is tested before io() is read.
bool is_busy_error(const CoreError& err) {
  if (err.kind() == CoreError::Kind::Busy || err.kind() == CoreError::Kind::BusyMessage) return true;
  return err.kind() == CoreError::Kind::Io && error::is_busy(err.io());
}

std::string doc_text_with_body(const frontmatter::FrontSplit& disk, std::string_view body) {
  std::string out(disk.head);
  // If the head "---\nid: a\n---" has no final newline, the body "Hi" would land on the closing
  // "---" line, so the file's own newline goes between. An empty body adds nothing.
  if (disk.has_front_matter && !body.empty() && !out.ends_with('\n')) out += disk.newline;
  out += body;
  return out;
}

// Tries the strict parse first. If that fails or the body is not valid UTF-8, the lenient split
// still yields a head and body, and keeps_record tells the caller that no metadata was read.
ParsedDoc parse_doc_bytes(std::string_view bytes) {
  auto parsed = frontmatter::parse(bytes);
  if (parsed && unicode::is_valid_utf8(parsed->split.body)) {
    return ParsedDoc{
        make_doc_entry(std::string(parsed->split.head), std::move(parsed->meta), std::string(parsed->split.body)),
        false};
  }
  const frontmatter::FrontSplit split = frontmatter::split_lenient(bytes);
  ParsedDoc out;
  out.keeps_record = true;
  out.entry.head = std::string(split.head);
  // The stored body is made valid UTF-8 by the round trip, while the hash below covers the raw
  // bytes, the same ones check_body_hash reads from disk.
  out.entry.body = unicode::to_utf8(unicode::to_utf32(split.body));
  out.entry.hash = hash_hex(split.body);
  out.entry.counts = counts::count_text(out.entry.body);
  return out;
}

Result<void> set_parsed_doc(ProjectStore& store, std::string_view id, ParsedDoc parsed) {
  IndexEntry* entry = TRY(store::node_by_id_mut(store.index, id));
  DocEntry* doc = entry->doc();
  if (!doc) return {};
  if (!parsed.keeps_record) {
    *doc = std::move(parsed.entry);
    return {};
  }
  // Only these four fields are replaced, so the metadata from the last good parse survives front
  // matter that cannot be read now.
  doc->head = std::move(parsed.entry.head);
  doc->body = std::move(parsed.entry.body);
  doc->hash = std::move(parsed.entry.hash);
  doc->counts = parsed.entry.counts;
  return {};
}

Result<void> parse_doc(ProjectStore& store, std::string_view id, std::string_view bytes) {
  IndexEntry* entry = TRY(store::node_by_id_mut(store.index, id));
  // A folder is left alone and counts as success; an unknown id fails on the line above.
  if (!entry->doc()) return {};
  return set_parsed_doc(store, id, parse_doc_bytes(bytes));
}

Result<void> load_doc(ProjectStore& store, std::string_view id) {
  const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
  if (entry->is_doc()) {
    auto bytes = TRY(read_optional(store.files, entry->path));
    // Not at the path the index holds: another program may have moved it.
    if (!bytes && catch_up_if_moved(store)) {
      // Catching up can change the index, so the entry is looked up again rather than reusing the
      // old pointer and path.
      entry = TRY(store::node_by_id(store.index, id));
      bytes = TRY(read_optional(store.files, entry->path));
    }
    if (!bytes) return fail(CoreError::NotFound(entry->id));
    return parse_doc(store, id, *bytes);
  }
  const std::string file = binder::join_path(entry->path, binder::kFolderFile);
  auto bytes = TRY(read_optional(store.files, file));
  // A folder without a folder file is no error; its entry stays as it was.
  if (!bytes) return {};
  auto meta = binder::parse_folder_file(*bytes);
  if (!meta) return fail(format_error(store.files, file, std::move(meta).error()));
  IndexEntry* target = TRY(store::node_by_id_mut(store.index, id));
  if (FolderPart* folder = target->folder()) {
    folder->meta = std::move(*meta);
    folder->file_text = std::move(*bytes);
    folder->no_folder_file = false;
  }
  return {};
}

// All or nothing: false means no document was changed. Files are matched to documents by path,
// parsed into separate slots, and assigned only once every slot is filled.
bool take_written_bodies(ProjectStore& store, const std::vector<std::pair<std::string, std::string>>& files) {
  if (store.stale || store.view_incomplete) return false;
  // The keys are views of the entries' paths, so the index must not change while the map is in
  // use.
  std::unordered_map<std::string_view, DocEntry*> by_path;
  by_path.reserve(store.index.entries.size());
  for (auto& [id, entry] : store.index.entries) {
    if (DocEntry* d = entry.doc()) by_path.emplace(entry.path, d);
  }
  struct Taken {
    DocEntry* doc = nullptr;
    std::optional<frontmatter::DocParts> parts;
    std::optional<BodyMeasure> measure;
  };
  std::vector<Taken> taken(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto found = by_path.find(files[i].first);
    if (found == by_path.end()) return false;
    taken[i].doc = found->second;
  }
  // Each file is read as a rescan reads it, side by side; a body unchanged
  // keeps its hash and counts.
  parallel::for_each_index(files.size(), parallel::threads_for(files.size()), [&](std::size_t i) {
    // Each task writes only its own slot and merely reads the documents, so the tasks need no
    // lock.
    Taken& t = taken[i];
    auto parsed = frontmatter::parse_doc(files[i].second);
    // A head that differs from the indexed one means more than the body changed. The slot then
    // stays empty, which makes the whole call return false.
    if (!parsed || parsed->head != t.doc->head || !unicode::is_valid_utf8(parsed->body)) return;
    if (t.doc->body != parsed->body) t.measure = measure_body(parsed->body);
    t.parts = std::move(*parsed);
  });
  for (const Taken& t : taken) {
    if (!t.parts) return false;
  }
  for (Taken& t : taken) {
    t.doc->body = std::move(t.parts->body);
    if (t.measure) {
      t.doc->hash = std::move(t.measure->hash);
      t.doc->counts = t.measure->counts;
    }
  }
  // Raised once per accepted batch, even if no body differed.
  ++store.index_generation;
  return true;
}

Result<void> check_body_hash(ProjectStore& store, std::string_view id, std::string_view expected) {
  // The hash is checked against the file, not the indexed body, so a change made by another
  // program is noticed.
  const IndexEntry* entry = TRY(find_document(store, id));
  const std::string text = TRY(read_doc_text(store, *entry));
  if (hash_hex(frontmatter::split_lenient(text).body) != expected) return fail(CoreError::Conflict(std::string(id)));
  return {};
}

Result<std::optional<DocChange>> replace_body(ProjectStore& store, std::string_view id, std::string_view body) {
  const IndexEntry* entry = TRY(find_document(store, id));
  const std::string path = entry->path;
  const std::string disk = TRY(read_doc_text(store, *entry));
  const frontmatter::FrontSplit split = frontmatter::split_lenient(disk);
  // An equal body is not written, yet the index is still refreshed from disk, as its head may have
  // changed there. The empty result tells the caller nothing was replaced.
  if (split.body == body) {
    TRY(parse_doc(store, id, disk));
    return std::optional<DocChange>();
  }
  // The head comes from the file just read, so front matter edited elsewhere is kept.
  const std::string text = doc_text_with_body(split, body);
  TRY(write_file(store.files, path, text));
  // Runs only after the write succeeded; a failed write leaves the index entry as it was.
  TRY(parse_doc(store, id, text));
  const DocEntry* doc = TRY(store::node_by_id(store.index, id))->doc();
  return std::optional<DocChange>(DocChange{std::string(id), hash_hex(body), doc->counts});
}

}  // namespace project

namespace research {
bool node_in_research(const BinderIndex& index, std::string_view id) {
  return binder::is_within(index, id, reconcile::kResearchId);
}
}  // namespace research

}  // namespace zazuv
