#pragma once
// The project's calendar settings saved into zazuv.yaml: the `calendar`
// and `secondary_calendar` keys replaced, merged into their old lines or
// inserted after the keys they belong beside, and the edited text used only
// when it reads back to exactly the new settings (else the whole file is
// written anew). Nothing is written unless the saved settings read back as
// the ones asked for.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/calendar/calendar_records.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_store.hpp"
#include "core/timeline/snapshot_records.hpp"

namespace zazuv::calendar {

// The lines of one key: the key line with its kept comment, then the new
// block merged into the old block's lines, or indented by two blanks.
Lines key_block_lines(std::string_view key, std::string_view comment, const Lines& old_block,
                      std::string_view block, std::string_view ending);

}  // namespace zazuv::calendar

namespace zazuv::timeline {

Lines calendar_key_lines(std::string_view key, std::string_view comment, const Lines& old_block,
                         std::string_view block, std::string_view ending);

// zazuv.yaml's text with one key's block replaced by `block` (none removes
// the key); none when the text cannot be edited in place.
std::optional<std::string> edit_calendar_key(std::string_view text, std::string_view key,
                                             const std::optional<std::string>& block);

Result<TimelineSnapshot> set_calendars(ProjectHandle& handle, const CalendarConfig& calendar,
                                       const std::optional<CalendarConfig>& secondary);

}  // namespace zazuv::timeline
