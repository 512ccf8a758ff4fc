/*
 * Saves the main and the second calendar of a project and answers with a fresh timeline snapshot.
 * set_calendars passes the request through run_timeline_op to save_calendars, which checks both
 * calendars, takes the write lock and reads the file anew. Each key then goes two ways: into a
 * parsed config and, through edit_calendar_key, into the text itself, so that the writer's
 * comments and layout can survive. edit_or_rewrite settles the final text from the two, and that
 * text is parsed once more before it is written. The config in memory is replaced last.
 */
#include "core/timeline/calendar_settings.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "base/yaml/reader.hpp"
#include "core/calendar/calendar_block.hpp"
#include "core/calendar/working_calendar.hpp"
#include "core/project/project_file/project_file_edit.hpp"
#include "core/project/project_file/yaml_merge.hpp"
#include "core/project/project_file/yaml_merge_lines.hpp"
#include "core/project/project_files.hpp"
#include "core/project/timeline/project_calendars.hpp"
#include "core/timeline/snapshot.hpp"
#include "core/timeline/timeline_op.hpp"

namespace zazuv::calendar {

// `comment` is put directly behind the colon, so it must bring its own leading space. An old block
// of nothing but blanks and comments has no keys to merge into; it is replaced by the plain
// indented block, as is one that merge_block declines.
Lines key_block_lines(std::string_view key, std::string_view comment, const Lines& old_block,
                      std::string_view block, std::string_view ending) {
  Lines out{std::string(key) + ":" + std::string(comment) + std::string(ending)};
  const Lines indented = yamlmerge::indent_lines(block, 2, ending);
  const bool has_content =
      std::any_of(old_block.begin(), old_block.end(), [](const std::string& l) { return !yaml::is_blank_or_comment(l); });
  if (has_content) {
    static const std::vector<std::string> level = {"system", "anchor", "custom"};
    static const std::vector<yamlmerge::NestedSpec> nested = {
        {"custom",
         {"name", "epoch", "hours_per_day", "months", "eras", "leap", "weekdays"},
         {{"months", {"name", "days"}, {}, true}},
         false}};
    if (auto merged = yamlmerge::merge_block(old_block, indented, level, nested, ending)) {
      out.insert(out.end(), merged->begin(), merged->end());
      return out;
    }
  }
  out.insert(out.end(), indented.begin(), indented.end());
  return out;
}

}  // namespace zazuv::calendar

namespace zazuv::timeline {
namespace {

constexpr std::string_view kCalendarKey = "calendar";
constexpr std::string_view kSecondaryKey = "secondary_calendar";
// In order of preference, not of place in the file.
constexpr std::array<std::string_view, 10> kAnchors = {"codex_kinds", "plot",    "fields", "plotlines", "statuses",
                                                       "labels",      "targets", "lang",   "title",     "id"};

// The outer loop runs over the anchors, so an earlier anchor wins wherever it stands: with "title"
// on the first line and "plot" further down, the new key goes behind the block of "plot". The
// second calendar looks for the first one before all others. The result is the index just past the
// anchor's block, or none when no anchor is present.
std::optional<std::size_t> insertion_point(const Lines& lines, std::string_view key) {
  std::vector<std::string_view> anchors;
  if (key == kSecondaryKey) anchors.push_back(kCalendarKey);
  anchors.insert(anchors.end(), kAnchors.begin(), kAnchors.end());
  for (std::string_view anchor : anchors) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (yaml::holds_key(lines[i], anchor)) return format::block_end(lines, i);
    }
  }
  return std::nullopt;
}

// The end of a calendar key's block. A blank or comment line at column 0
// still belongs to it when more of the block follows, as between two months
// the writer spaced out; ending the block there would leave its tail behind,
// the edit would not read back and the whole file would be written anew.
std::size_t calendar_block_end(const Lines& lines, std::size_t index) {
  std::size_t end = format::block_end(lines, index);
  // Blank and comment lines are only stepped over; `end` moves when an indented line follows them.
  // Those standing before the next top-level key thus do not extend the block. The blank test also
  // ensures that front() is not called on an empty line.
  for (std::size_t at = end; at < lines.size(); ++at) {
    if (yaml::is_blank_or_comment(lines[at])) continue;
    if (lines[at].front() != ' ' && lines[at].front() != '\t') break;
    // Measuring starts from the line before the indented one, as if that were the key line. `at`
    // becomes end - 1 because the loop's increment then lands on `end`.
    end = format::block_end(lines, at - 1);
    at = end - 1;
  }
  return end;
}

// The setting a value of zazuv.yaml holds, or none.
std::optional<CalendarConfig> setting_of(const ProjectConfig& config, std::string_view key) {
  // A missing key, a null value and a setting that cannot be read all count as none.
  const auto found = config.extra.find(std::string(key));
  if (found == config.extra.end() || found->second.is_null()) return std::nullopt;
  auto read = calendar::setting_from_yaml(found->second);
  return read ? std::optional<CalendarConfig>(std::move(*read)) : std::nullopt;
}

// One key on its way through save_calendars. Without a `block` the key is to be removed, and
// `wanted` stays empty to match what setting_of returns for a missing key. `remembered` is what
// the block reads back as.
struct KeyChange {
  std::string_view key;
  std::optional<std::string> block;
  std::optional<CalendarConfig> wanted;  // the stored form of the request
  std::optional<CalendarConfig> remembered;
};

// Parses the block just generated and puts its value into the config. If it cannot be read as a
// setting, `remembered` stays empty, differs from `wanted` and ends in the same error as a changed
// name.
Result<void> apply_to_config(ProjectConfig& target, KeyChange& change) {
  if (!change.block) {
    target.extra.erase(std::string(change.key));
    return {};
  }
  auto doc = yaml::parse(*change.block);
  if (!doc) return fail(CoreError::Invalid("calendar: " + doc.error().text()));
  yaml::Generic value = yaml::to_generic(*doc);
  auto read = calendar::setting_from_yaml(value);
  if (read) change.remembered = std::move(*read);
  // The block must say what was asked; a name the writer could not keep
  // would otherwise be saved changed.
  if (change.remembered != change.wanted) {
    return fail(CoreError::Invalid(std::string(change.key == kCalendarKey ? "calendar: " : "second calendar: ") +
                                   "the setting could not be written as given"));
  }
  target.extra.insert_or_assign(std::string(change.key), std::move(value));
  return {};
}

Result<void> save_calendars(ProjectStore& store, const CalendarConfig& calendar,
                            const std::optional<CalendarConfig>& secondary) {
  const bool indonesian = calendar_locale(store);
  // Both calendars are built once only to see whether they are valid, before the lock is taken or
  // the file touched.
  if (auto built = calendar::from_config(calendar, indonesian); !built) {
    return fail(CoreError::Invalid("calendar: " + built.error()));
  }
  if (secondary) {
    if (auto built = calendar::from_config(*secondary, indonesian); !built) {
      return fail(CoreError::Invalid("second calendar: " + built.error()));
    }
  }
  // Read under the write lock, which is let go only after the write: the
  // settings go into the file as another program may just have saved it.
  const project::WriteLock lock = TRY(project::lock_writes(store.files, format::kProjectFile));
  const std::string old_text = TRY(project::read_bytes(store.files, format::kProjectFile));
  ProjectConfig target = TRY(project::parse_project_file(old_text));

  std::array<KeyChange, 2> changes{KeyChange{kCalendarKey, {}, {}, {}}, KeyChange{kSecondaryKey, {}, {}, {}}};
  // A calendar equal to the default is stored by leaving the key out, so choosing it removes an
  // existing key. A second calendar is written whenever one is given, even if it equals the
  // default.
  if (!calendar::config_equal(calendar, CalendarConfig{})) {
    changes[0].block = calendar::write_block(calendar);
    changes[0].wanted = calendar::stored_form(calendar);
  }
  if (secondary) {
    changes[1].block = calendar::write_block(*secondary);
    changes[1].wanted = calendar::stored_form(*secondary);
  }
  std::optional<std::string> edited = std::string(old_text);
  // The second key is edited in the text the first edit produced, so it can find the new
  // `calendar` block as its anchor. Once an edit returns none, the text is given up, but the
  // config still receives both changes.
  for (KeyChange& change : changes) {
    TRY(apply_to_config(target, change));
    if (edited) edited = edit_calendar_key(*edited, change.key, change.block);
  }

  if (edited) {
    if (auto back = project::parse_project_file(*edited)) {
      for (const KeyChange& change : changes) {
        if (!change.block) continue;
        const auto found = back->extra.find(std::string(change.key));
        // The merged lines may parse to a value other than the bare block's while giving the same
        // setting. Taking over the value from the text keeps `target` in step with it; a differing
        // setting is not taken over.
        if (found != back->extra.end() && setting_of(*back, change.key) == change.remembered) {
          target.extra.insert_or_assign(std::string(change.key), found->second);
        }
      }
    } else {
      edited.reset();
    }
  }
  // `target` is moved from here and must not be used afterwards; the resulting config comes back
  // in `update`.
  project::FileUpdate update = project::edit_or_rewrite(old_text, std::move(target), edited, project::kRewriteWarning);
  // Before anything is written: the text must hold the settings asked for.
  auto saved = project::parse_project_file(update.text);
  if (!saved) return fail(CoreError::Invalid("calendar: the setting could not be written as given"));
  for (const KeyChange& change : changes) {
    if (setting_of(*saved, change.key) != change.wanted) {
      return fail(CoreError::Invalid(std::string(change.key == kCalendarKey ? "calendar: " : "second calendar: ") +
                                     "the setting could not be written as given"));
    }
  }
  // A failed write returns here, before the config in memory changes, so the store does not claim
  // settings the file lacks. With nothing to write, the config is still replaced, as the file may
  // have been changed by another program.
  if (update.changed) TRY(project::write_file(store.files, format::kProjectFile, update.text));
  store.config = std::move(update.config);
  return {};
}

// The snapshot is built after the save because it reads the store's new config. If building it
// fails, the settings are already in the file.
Result<TimelineSnapshot> set_locked(ProjectStore& store, const CalendarConfig& calendar,
                                    const std::optional<CalendarConfig>& secondary) {
  TRY(save_calendars(store, calendar, secondary));
  return build_snapshot(store);
}

}  // namespace

Lines calendar_key_lines(std::string_view key, std::string_view comment, const Lines& old_block,
                         std::string_view block, std::string_view ending) {
  return calendar::key_block_lines(key, comment, old_block, block, ending);
}

std::optional<std::string> edit_calendar_key(std::string_view text, std::string_view key,
                                             const std::optional<std::string>& block) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  Lines lines = yaml::split_lines(text);
  const std::string ending(yamlmerge::line_ending(lines));
  const format::KeyLine at = format::find_key_line(lines, key);
  // A key written twice is left alone; the read-back then fails and the
  // whole file is written anew.
  if (at.state == format::KeyLine::State::ambiguous) return std::string(text);
  if (at.unique()) {
    const std::size_t end = calendar_block_end(lines, at.index);
    const std::string_view first = yaml::trim_line_breaks(lines[at.index]);
    // Skips the key and its colon, so "calendar: # ours" passes on " # ours" for the comment to be
    // cut from.
    const std::string comment(format::strip_line_comment(first.substr(key.size() + 1)));
    Lines replacement;
    if (block) {
      // The old lines are copied and the replacement is built before the erase below removes them.
      // When the key is being removed, the replacement stays empty and the insert adds nothing.
      const Lines old_block(lines.begin() + static_cast<std::ptrdiff_t>(at.index) + 1,
                            lines.begin() + static_cast<std::ptrdiff_t>(end));
      replacement = calendar_key_lines(key, comment, old_block, *block, ending);
    }
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at.index),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at.index), replacement.begin(), replacement.end());
    return yaml::join_lines(lines);
  }
  if (!block) return std::string(text);
  const std::size_t point = insertion_point(lines, key).value_or(lines.size());
  // A last line without a line break would otherwise run together with the new key, as in "title:
  // Xcalendar:". In an empty file there is no line before the point.
  if (point > 0 && !lines[point - 1].ends_with('\n')) lines[point - 1] += ending;
  const Lines added = calendar_key_lines(key, "", {}, *block, ending);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(point), added.begin(), added.end());
  return yaml::join_lines(lines);
}

Result<TimelineSnapshot> set_calendars(ProjectHandle& handle, const CalendarConfig& calendar,
                                       const std::optional<CalendarConfig>& secondary) {
  // The event list offered by run_timeline_op is left unused.
  return run_timeline_op(handle,
                         [&](ProjectStore& s, std::vector<ProjectEvent>&) { return set_locked(s, calendar, secondary); });
}

}  // namespace zazuv::timeline
