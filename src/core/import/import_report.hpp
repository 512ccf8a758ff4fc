#pragma once
// The import report: the issue headings, the Scrivener feature labels, the
// count phrases and the Markdown text written into the new project, in
// English or Indonesian.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/import/import_records.hpp"

namespace zazuv::import {

// Indonesian for exactly "id", English for anything else.
bool is_indonesian(std::string_view lang);
std::string_view issue_heading(std::string_view lang, ImportIssueKind kind);
std::optional<std::string_view> feature_label(std::string_view lang, std::string_view code);
std::string count_phrase(std::string_view lang, std::uint32_t count, std::string_view one, std::string_view other,
                         std::string_view indonesian);
std::string report_text(const ImportReport& report, std::string_view lang);

// At most this many issues of one kind are listed.
inline constexpr std::size_t kListedIssues = 50;

}  // namespace zazuv::import
