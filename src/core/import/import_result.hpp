#pragma once
// The reply of an import: the new project, now open, and the report.

#include <type_traits>

#include "base/json/record.hpp"
#include "core/import/import_records.hpp"
#include "core/project/records/project_info.hpp"

namespace zazuv {

struct ImportResult {
  ProjectSnapshot snapshot;
  ImportReport report;
  bool operator==(const ImportResult&) const = default;
};

constexpr auto json_record(std::type_identity<ImportResult>) {
  using T = ImportResult;
  return json::record<T>("ImportResult", json::field("snapshot", &T::snapshot), json::field("report", &T::report));
}

}  // namespace zazuv
