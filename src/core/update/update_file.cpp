/*
 * Turns the text of update.json into an UpdateFile and back. Reading is strict about the five
 * known keys, where a wrong type rejects the whole text, but a missing key keeps its default and a
 * null optional one stays empty. Unknown keys travel through `other`, so what a build with more
 * keys wrote is still there after a read and a write here.
 */
#include "core/update/update_records.hpp"

#include <set>

#include <fmt/format.h>

#include "base/json/parse.hpp"
#include "base/json/writer.hpp"

namespace zazuv::update {

std::string_view failure_name(UpdateFailure f) { return json::enum_text(f); }

std::string utc_text(const stats::LocalTime& t) {
  const stats::CivilTime c = stats::civil_of(stats::LocalTime{t.seconds, t.nanos, 0});
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
  // The shortest of the three widths that loses nothing is used: 500'000'000 gives .500, 1'500'000
  // gives .001500 and 1'500 gives .000001500.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0) out += fmt::format(".{:06}", t.nanos / 1'000);
    else out += fmt::format(".{:09}", t.nanos);
  }
  return out + "+00:00";
}

std::optional<UpdateFile> read_update_file(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<UpdateFile> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  auto parsed = json::parse(text);
  if (!parsed) return fail("not JSON");
  if (!parsed->is_object()) return fail("not an object");
  UpdateFile f;
  std::set<std::string_view> seen;
  for (const json::Member& m : parsed->as_object()) {
    const std::string& k = m.key;
    const json::Value& v = m.value;
    const bool known = k == "auto" || k == "note_seen" || k == "checked_at" || k == "last_found" || k == "restart";
    if (!known) {
      f.other[k] = v;
      continue;
    }
    // Only the known keys are held to one appearance; when an unknown key repeats, its last value
    // wins.
    if (!seen.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
    if (k == "auto" || k == "note_seen") {
      if (!v.is_bool()) return fail(fmt::format("`{}` is not a boolean", k));
      (k == "auto" ? f.auto_ : f.note_seen) = v.as_bool();
    } else if (k == "checked_at") {
      if (v.is_null()) continue;
      if (!v.is_string()) return fail("`checked_at` is not a text");
      // A text that does not parse as a time is no error: checked_at stays empty, which
      // should_check takes as never checked.
      if (auto t = stats::parse_rfc3339(v.as_string())) f.checked_at = stats::LocalTime{t->seconds, t->nanos, 0};
    } else if (k == "last_found") {
      if (v.is_null()) continue;
      if (!v.is_string()) return fail("`last_found` is not a text");
      f.last_found = v.as_string();
    } else {
      if (v.is_null()) continue;
      auto note = json::read<RestartNote>(v);
      if (!note) return fail("`restart` is not a restart note");
      f.restart = std::move(*note);
    }
  }
  return f;
}

std::string write_update_file(const UpdateFile& f) {
  json::Writer w(json::Layout::Indented);
  w.begin_object();
  w.key("auto");
  w.boolean(f.auto_);
  w.key("note_seen");
  w.boolean(f.note_seen);
  w.key("checked_at");
  if (f.checked_at) w.string(utc_text(*f.checked_at));
  else w.null();
  w.key("last_found");
  if (f.last_found) w.string(*f.last_found);
  else w.null();
  w.key("restart");
  if (f.restart) {
    w.begin_object();
    w.key("from");
    w.string(f.restart->from);
    w.key("to");
    w.string(f.restart->to);
    w.key("reopen");
    if (f.restart->reopen) w.string(*f.restart->reopen);
    else w.null();
    w.end_object();
  } else {
    w.null();
  }
  // These keys cannot clash with the five above as long as `other` comes from read_update_file,
  // which puts only unknown keys in it.
  for (const auto& [k, v] : f.other) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
  return w.take() + "\n";
}

}  // namespace zazuv::update
