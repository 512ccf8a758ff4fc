/*
 * Wraps parsing for callers that want owned strings and a plain message instead of views and a
 * YAML error. The parts of a document are copied, so they may outlive the text they came from.
 */
#include "core/project/frontmatter/frontmatter_io.hpp"

#include "base/unicode.hpp"
#include "core/project/frontmatter/front_parse.hpp"

namespace zazuv::frontmatter {

std::expected<DocParts, std::string> parse_doc(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  DocParts parts;
  parts.head = std::string(parsed->split.head);
  parts.yaml = std::string(parsed->split.yaml);
  parts.body = std::string(parsed->split.body);
  parts.front = std::move(parsed->meta);
  return parts;
}

// Has no failure path: metadata that does not read still gives the text after its closing fence.
std::string lenient_body(std::string_view text) { return std::string(split_lenient(text).body); }

}  // namespace zazuv::frontmatter

namespace zazuv::binder {

std::expected<FolderMeta, std::string> parse_folder_file(std::string_view text) {
  // Checked before the YAML is read, so wrong bytes are reported as an encoding problem.
  if (!unicode::is_valid_utf8(text)) return std::unexpected(std::string("the file is not UTF-8 text"));
  auto meta = frontmatter::read_folder_meta(text);
  if (!meta) return std::unexpected(meta.error().text());
  return std::move(*meta);
}

std::string render_folder_file(const FolderMeta& meta) { return frontmatter::write_folder_meta(meta); }

}  // namespace zazuv::binder
