#pragma once
// What the reconcile needs of the front-matter and folder-file formats.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/project/frontmatter/front_matter.hpp"

namespace zazuv::frontmatter {

struct DocParts {
  FrontMatter front;
  std::string head;
  std::string yaml;
  std::string body;
};

// The document's metadata and its parts; the reader's message on failure.
std::expected<DocParts, std::string> parse_doc(std::string_view text);
// The body as the lenient split finds it.
std::string lenient_body(std::string_view text);

}  // namespace zazuv::frontmatter

namespace zazuv::binder {

// A `_folder.yaml` text (UTF-8) as its record, or why it does not read.
std::expected<FolderMeta, std::string> parse_folder_file(std::string_view text);
std::string render_folder_file(const FolderMeta& meta);

}  // namespace zazuv::binder
