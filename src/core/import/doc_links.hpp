#pragma once
// Links between the documents of a Markdown import. The import gives a
// document the file name its title makes, so a relative link from one
// imported document to another would point at a name that is gone: it is
// pointed at the new file instead, and a link to a document that did not
// come across is reported.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/import/import_records.hpp"

namespace zazuv::import {

// Source-relative path of an imported document → its path in the project.
using WrittenDocs = std::unordered_map<std::string, std::string>;

// The body of the document read from `source` and written at `written`,
// with each relative link to a Markdown file in the source pointed at the
// file it was written to (link text, title and "?" or "#" part kept): the
// inline links in prose (not in code or raw HTML) and the link reference
// definitions. Addresses with a scheme, absolute paths, images and wiki
// links stay as written. A link whose
// document is not among `docs` stays too and adds a `link_missing` issue.
std::string relink_body(std::string_view body, std::string_view source, std::string_view written,
                        const WrittenDocs& docs, std::vector<ImportIssue>& issues);

}  // namespace zazuv::import
