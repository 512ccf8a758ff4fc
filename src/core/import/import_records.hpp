/*
 * Plain value types for the outcome of an import, with overloads beside them, picked by their
 * std::type_identity argument, that give the JSON names. Issues gather in a list while the source
 * is read, and the report carries such a list next to its counts. The values of the issue kinds
 * also serve as indexes into the report's heading table, so their order matters beyond JSON.
 */
#pragma once
// What an import tells the interface: the kind of source, the issues met on
// the way, the report of a finished import and its progress.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/record.hpp"
#include "core/project/records/job_stage.hpp"

namespace zazuv {

enum class ImportKind : std::uint8_t { scrivener, markdown };

constexpr auto json_enum(std::type_identity<ImportKind>) {
  return json::enumeration<ImportKind>("ImportKind", "scrivener", "markdown");
}

// In the order of the report's sections.
enum class ImportIssueKind : std::uint8_t {
  skipped,
  unreadable,
  malformed,
  encoding,
  image_missing,
  image_unsupported,
  too_large,
  text_with_children,
  wiki_links,
  link_missing,
  unsupported,
};
// Must equal the number of enumerators above: it sizes the heading table and ends the loop that
// prints the report, so issues of a kind past it would not appear in the text.
inline constexpr std::size_t kImportIssueKinds = 11;

// One name for each enumerator, in the same order.
constexpr auto json_enum(std::type_identity<ImportIssueKind>) {
  return json::enumeration<ImportIssueKind>("ImportIssueKind", "skipped", "unreadable", "malformed", "encoding",
                                            "image_missing", "image_unsupported", "too_large",
                                            "text_with_children", "wiki_links", "link_missing", "unsupported");
}

using ImportStage = JobStage;

struct ImportIssue {
  ImportIssueKind kind = ImportIssueKind::skipped;
  // A source-relative path for files and documents; for unsupported, a feature code that the
  // report turns into a label.
  std::string item;
  // Printed after the item and a colon; without it the item stands alone.
  std::optional<std::string> detail;
  bool operator==(const ImportIssue&) const = default;
};

constexpr auto json_record(std::type_identity<ImportIssue>) {
  using T = ImportIssue;
  return json::record<T>("ImportIssue", json::field("kind", &T::kind), json::field("item", &T::item),
                         json::field("detail", &T::detail));
}

inline constexpr std::string_view kImportReportPath = ".zazuv/import-report.md";

struct ImportReport {
  ImportKind kind = ImportKind::markdown;
  std::string source;
  std::string title;
  std::uint32_t docs = 0;
  std::uint32_t folders = 0;
  std::uint32_t images = 0;
  std::uint32_t trashed = 0;
  std::uint32_t research_files = 0;
  std::vector<ImportIssue> issues;
  std::string saved_to = std::string(kImportReportPath);
  bool operator==(const ImportReport&) const = default;
};

constexpr auto json_record(std::type_identity<ImportReport>) {
  using T = ImportReport;
  return json::record<T>("ImportReport", json::field("kind", &T::kind), json::field("source", &T::source),
                         json::field("title", &T::title), json::field("docs", &T::docs),
                         json::field("folders", &T::folders), json::field("images", &T::images),
                         json::field("trashed", &T::trashed), json::field("research_files", &T::research_files),
                         json::field("issues", &T::issues), json::field("saved_to", &T::saved_to));
}

// The payload of zazuv://import-progress.
using ImportProgress = JobProgress;

}  // namespace zazuv
