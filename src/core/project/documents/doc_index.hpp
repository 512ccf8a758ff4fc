#pragma once
// Keeping a document's index entry in step with its file: indexing the bytes
// read, reloading a node, checking a body against a content hash, and
// replacing a body. The caller holds the store lock.
//
// The content hash is BLAKE3 of the body only (the text after the front
// matter), so a change of the front matter alone never counts as a change
// of the text.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/project/frontmatter/front_split.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/doc_change.hpp"

namespace zazuv {

namespace project {

// Rebuilds a document's entry from its file's bytes. A front matter that does
// not parse, or a body that is not UTF-8, is still indexed: the entry keeps
// its previous record and takes the body after the fences (invalid bytes as
// U+FFFD), hashed as the raw bytes. A folder's entry is left alone.
Result<void> parse_doc(ProjectStore& store, std::string_view id, std::string_view bytes);
// What a document file's bytes index as, without the store: the whole entry,
// or, for a front matter that does not parse or a body that is not UTF-8,
// all of it but the record (`front` left empty), which the entry keeps.
struct ParsedDoc {
  DocEntry entry;
  bool keeps_record = false;
};
ParsedDoc parse_doc_bytes(std::string_view bytes);
// parse_doc with the bytes parsed already.
Result<void> set_parsed_doc(ProjectStore& store, std::string_view id, ParsedDoc parsed);
// Reads the node's file anew: a document's text, or a folder's
// `_folder.yaml` (a missing folder file changes nothing).
Result<void> load_doc(ProjectStore& store, std::string_view id);
// Conflict with the id when the body on disk does not have the hash.
Result<void> check_body_hash(ProjectStore& store, std::string_view id, std::string_view expected);
// Writes the body with the disk's head kept; none when the body on disk was
// that text already. No base check, no statistics.
Result<std::optional<DocChange>> replace_body(ProjectStore& store, std::string_view id, std::string_view body);

// Takes in files just written as a rescan would, where each is a document
// the index holds at that path whose front matter is byte for byte the one
// the index holds, with a body in UTF-8: only bodies, hashes and counts
// change. False, with the index untouched, when any file is not such a
// document or the index is not known to be current; the caller rescans.
bool take_written_bodies(ProjectStore& store, const std::vector<std::pair<std::string, std::string>>& files);

// The file text for a new body under the head of `disk` (mark and front
// matter kept byte for byte; the block's line break added when its closing
// fence ends the file and the body is not empty).
std::string doc_text_with_body(const frontmatter::FrontSplit& disk, std::string_view body);
// The error is another program's hold on a file.
bool is_busy_error(const CoreError& err);

}  // namespace project

namespace research {
// The research folder or anything below it.
bool node_in_research(const BinderIndex& index, std::string_view id);
}  // namespace research

}  // namespace zazuv
