#pragma once
// Reading and writing a document's text for the interface, and saving text
// the interface could not write.
//
// A write names the content hash of the body it was based on. A file that
// changed on disk since then is never overwritten: its text is saved as a
// conflict copy under ".zazuv/conflicts" and the write reports the conflict.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/doc_meta.hpp"
#include "core/project/records/write_result.hpp"

namespace zazuv::project {

inline constexpr std::string_view kConflictsFolder = ".zazuv/conflicts";
inline constexpr std::string_view kRecoveryFolder = ".zazuv/recovery";

// The document as it now stands on disk (the index entry reloaded first).
Result<DocRead> read_doc_reply(ProjectHandle& handle, std::string_view id);
// Writes the body when the body on disk still has `base_hash`; busy when
// another program holds the file; a conflict (with the disk text saved
// aside) when the disk changed. A body equal to the disk's writes nothing.
Result<WriteResult> write_doc(ProjectHandle& handle, std::string_view id, std::string_view body,
                              std::string_view base_hash);
// Saves the text under ".zazuv/recovery"; the project-relative path, NFC.
Result<std::string> save_recovery(ProjectHandle& handle, std::string_view id, std::string_view title,
                                  std::string_view text);

}  // namespace zazuv::project
