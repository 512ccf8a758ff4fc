#include "core/import/doc_links.hpp"

#include "core/assets/image_link.hpp"
#include "core/assets/image_scan.hpp"
#include "core/import/markdown_import.hpp"
#include "core/text/prose_regions.hpp"

namespace zazuv::import {

namespace {

bool in_prose(const std::vector<text::Region>& regions, std::size_t at) {
  for (const text::Region& r : regions)
    if (at >= r.start && at < r.end) return true;
  return false;
}

}  // namespace

std::string relink_body(std::string_view body, std::string_view source, std::string_view written,
                        const WrittenDocs& docs, std::vector<ImportIssue>& issues) {
  const std::vector<assets::TextLink> links = assets::find_text_links(body);
  if (links.empty()) return std::string(body);
  const std::vector<text::Region> prose = text::prose_regions(body);
  const std::string source_folder = folder_of(source);
  const std::string written_folder = folder_of(written);
  std::string out;
  std::size_t at = 0;
  for (const assets::TextLink& link : links) {
    if (!in_prose(prose, link.start)) continue;
    const std::string_view target = link.target;
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path.starts_with('/') || has_scheme(path)) continue;
    const std::string decoded = assets::percent_decode(path).value_or(std::string(path));
    if (!is_markdown_file(decoded.substr(decoded.rfind('/') + 1))) continue;
    const auto resolved = resolve_against(source_folder, decoded);
    const auto found = resolved ? docs.find(*resolved) : docs.end();
    if (found == docs.end()) {
      issues.push_back(ImportIssue{ImportIssueKind::link_missing, std::string(source), std::string(target)});
      continue;
    }
    // A link that still reaches its document is left as written.
    if (resolve_against(written_folder, decoded) == found->second) continue;
    const std::string_view raw = body.substr(link.dest_start, link.dest_end - link.dest_start);
    const std::size_t rest = raw.find_first_of("?#");
    out += body.substr(at, link.dest_start - at);
    out += assets::relative_link(written, found->second);
    if (rest != std::string_view::npos) out += raw.substr(rest);
    at = link.dest_end;
  }
  out += body.substr(at);
  return out;
}

}  // namespace zazuv::import
