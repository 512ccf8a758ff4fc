/*
 * Writes and reads Sidecar text through its one json_record description, so both directions share
 * the same keys.
 */
#include "core/project/conflicts/conflict_records.hpp"

namespace zazuv::conflicts {

std::string sidecar_text(const Sidecar& record) { return json::to_json(record, json::Layout::Indented); }

std::expected<Sidecar, std::string> read_sidecar(std::string_view text) { return json::read_text<Sidecar>(text); }

}  // namespace zazuv::conflicts
