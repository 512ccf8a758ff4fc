/*
 * Reads, writes and edits the file of timeline events, keeping the rest of its text as it stands
 * where it can. store_events tries three ways in turn: changing one list item in place, writing
 * the events block anew, and writing the whole file; a text from the first two is used only once
 * it is shown to read back as the wanted events. Reads go through read_events_shared, which keeps
 * the last text and its parsed result in the store's timeline_cache and parses again only when the
 * bytes differ. The cache can also hold each item's id and byte range, so that replacing one event
 * needs only that item parsed again.
 */
#include "core/timeline/timeline_file.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/yaml/reader.hpp"
#include "base/yaml/writer.hpp"
#include "core/project/project_file/yaml_lines.hpp"
#include "core/project/project_file/yaml_merge.hpp"
#include "core/project/project_file/yaml_merge_lines.hpp"
#include "core/project/project_store.hpp"
#include "core/project/records/record_table.hpp"

namespace zazuv::timeline {
namespace {

using records::Field;
using records::Status;
using yaml::Value;

using OptText = std::optional<std::string> StoredEvent::*;
using Text = std::string StoredEvent::*;
using Flag = bool StoredEvent::*;
using TextList = std::vector<std::string> StoredEvent::*;

// The member to fill is a template argument, so one function per value type serves the field table
// below. On a failed read the member keeps its value and the error goes up.
template <Text member>
Status tf_read_text(const Value& v, StoredEvent& e, const std::string& path) {
  auto t = records::read_text(v, path);
  if (!t) return std::unexpected(std::move(t).error());
  e.*member = std::move(*t);
  return {};
}
// Plain texts are written even when empty, unlike the optional, flag and list fields, which leave
// their key out.
template <Text member>
void tf_write_text(const StoredEvent& e, std::string_view key, Value& out) {
  out.add(std::string(key), Value::of_text(e.*member));
}

template <OptText member>
Status tf_read_opt(const Value& v, StoredEvent& e, const std::string& path) {
  auto t = records::read_optional_text(v, path);
  if (!t) return std::unexpected(std::move(t).error());
  e.*member = std::move(*t);
  return {};
}
template <OptText member>
void tf_write_opt(const StoredEvent& e, std::string_view key, Value& out) {
  // Only an unset optional drops the key; a set but empty text is still written.
  if (e.*member) out.add(std::string(key), Value::of_text(*(e.*member)));
}

template <Flag member>
Status tf_read_flag(const Value& v, StoredEvent& e, const std::string& path) {
  // Null counts as not given and leaves the flag at the value the record started with.
  if (v.is_null()) return {};
  if (v.kind != yaml::Kind::Bool) return std::unexpected(records::invalid_type(path, v, "a boolean"));
  e.*member = v.boolean;
  return {};
}
template <Flag member>
void tf_write_flag(const StoredEvent& e, std::string_view key, Value& out) {
  // False is expressed by leaving the key out.
  if (e.*member) out.add(std::string(key), Value::of_bool(true));
}

template <TextList member>
Status tf_read_list(const Value& v, StoredEvent& e, const std::string& path) {
  auto l = records::read_text_list(v, path);
  if (!l) return std::unexpected(std::move(l).error());
  e.*member = std::move(*l);
  return {};
}
template <TextList member>
void tf_write_list(const StoredEvent& e, std::string_view key, Value& out) {
  if (!(e.*member).empty()) out.add(std::string(key), records::text_list_value(e.*member));
}

// Ties each YAML key to the reader and writer of its member. A new field needs a row here and its
// name in kEventKeys as well.
const Field<StoredEvent> kEventFields[] = {
    {"id", tf_read_text<&StoredEvent::id>, tf_write_text<&StoredEvent::id>},
    {"title", tf_read_text<&StoredEvent::title>, tf_write_text<&StoredEvent::title>},
    {"when", tf_read_text<&StoredEvent::when>, tf_write_text<&StoredEvent::when>},
    {"when_end", tf_read_opt<&StoredEvent::when_end>, tf_write_opt<&StoredEvent::when_end>},
    {"circa", tf_read_flag<&StoredEvent::circa>, tf_write_flag<&StoredEvent::circa>},
    {"plotlines", tf_read_list<&StoredEvent::plotlines>, tf_write_list<&StoredEvent::plotlines>},
    {"participants", tf_read_list<&StoredEvent::participants>, tf_write_list<&StoredEvent::participants>},
    {"location", tf_read_opt<&StoredEvent::location>, tf_write_opt<&StoredEvent::location>},
    {"notes", tf_read_opt<&StoredEvent::notes>, tf_write_opt<&StoredEvent::notes>},
    {"is_memory", tf_read_flag<&StoredEvent::is_memory>, tf_write_flag<&StoredEvent::is_memory>},
};
constexpr std::string_view kEventRequired[] = {"id", "title", "when"};
const records::Table<StoredEvent> kEventTable{kEventFields, &StoredEvent::other, std::size(kEventFields),
                                              kEventRequired};

// The same ten keys as in kEventFields, in the same order, in the form the list-item merge takes.
const std::vector<std::string> kEventKeys = {"id",           "title",    "when",  "when_end", "circa", "plotlines",
                                             "participants", "location", "notes", "is_memory"};

// Null, as under a bare "events:" key, reads as an empty list. One bad item fails the whole list,
// so a caller gets every event or an error.
yaml::Expected<std::vector<StoredEvent>> read_event_list(const Value& v, std::string_view path) {
  std::vector<StoredEvent> out;
  if (v.is_null()) return out;
  if (!v.is_sequence()) return std::unexpected(records::invalid_type(path, v, "a list of events"));
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    // The index goes into the path used for errors: the third item under "events" is "events[2]",
    // and with the empty path of parse_event_list it is "[2]".
    auto e = records::read_record(v.items[i], kEventTable, StoredEvent{}, std::string(path) + "[" + std::to_string(i) + "]");
    if (!e) return std::unexpected(std::move(e).error());
    out.push_back(std::move(*e));
  }
  return out;
}

Value events_list_value(const std::vector<StoredEvent>& events) {
  Value list = Value::sequence();
  for (const StoredEvent& e : events) list.items.push_back(event_value(e));
  return list;
}

bool all_ascii_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

std::string key_line_comment_of(std::string_view key_line) {
  // Cuts off the first seven characters, the length of "events:", so the line must be at least
  // that long; substr throws when the start lies past the end.
  std::string_view rest = yaml::trim_line_breaks(key_line).substr(std::string_view("events:").size());
  return std::string(format::strip_line_comment(rest));
}

// An empty list stands on the key line itself as "[]", while a filled one needs the bare key with
// its items on the lines below.
std::string events_key_line(std::string_view old_key_line, bool empty, std::string_view ending) {
  return std::string(empty ? "events: []" : "events:") + key_line_comment_of(old_key_line) + std::string(ending);
}

// The id of one item: its lines, dedented, must read as a list of exactly
// one event.
std::optional<std::string> item_id(const Lines& item, std::size_t indent) {
  const auto events = parse_event_list(yamlmerge::dedent_lines(item, indent));
  // Lines that fail to parse, or that hold no event or several, have no single id, and the caller
  // then gives up the edit in place.
  if (!events || events->size() != 1) return std::nullopt;
  return events->front().id;
}

// Puts a new item among the lines, adding the key when the text has no events list. The item text
// comes in at column 0 and is indented to match the dashes already there.
void insert_item_lines(Lines& lines, const yamlmerge::BlockList& block, bool at_index, std::size_t index,
                       std::string_view item_text, std::string_view ending) {
  Lines item = yamlmerge::indent_lines(item_text, block.dash_indent, ending);
  if (block.state != yamlmerge::BlockList::State::found) {
    // Without this, a last line that lacks its line break would run together with the new key.
    if (!lines.empty() && !lines.back().ends_with('\n')) lines.back() += ending;
    lines.push_back("events:" + std::string(ending));
    lines.insert(lines.end(), item.begin(), item.end());
    return;
  }
  // With three items, index 1 inserts before the first line of the second item, while index 3 or
  // an append inserts after the last line of the third. With no items, the new one goes right
  // below the key.
  std::size_t at = block.key_line + 1;
  if (at_index && index < block.items.size()) {
    at = block.items[index].first;
  } else if (!block.items.empty()) {
    at = block.items.back().second;
  }
  // A list without items may stand as "[]" on the key line, which has to go before items can
  // follow. The line is replaced, not added, so the insertion point stays right.
  if (block.items.empty()) lines[block.key_line] = events_key_line(lines[block.key_line], false, ending);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), item.begin(), item.end());
}

// The range is half open: the line at range.second is not part of the slice.
Lines slice(const Lines& lines, std::pair<std::size_t, std::size_t> range) {
  return Lines(lines.begin() + static_cast<std::ptrdiff_t>(range.first),
               lines.begin() + static_cast<std::ptrdiff_t>(range.second));
}

}  // namespace

yaml::Value event_value(const StoredEvent& event) { return records::write_record(event, kEventTable); }

// Here the list is the root of the text, as in a single dedented item, not the value of an
// "events" key.
yaml::Expected<std::vector<StoredEvent>> parse_event_list(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  return read_event_list(*doc, "");
}

yaml::Expected<TimelineFile> parse_timeline_text(std::string_view text) {
  auto doc = yaml::parse(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  TimelineFile out;
  // A text that parses to null, such as one with only comments, is an empty timeline and not an
  // error.
  if (doc->is_null()) return out;
  if (!doc->is_mapping()) return std::unexpected(records::invalid_type("", *doc, "a mapping"));
  for (const yaml::Entry& e : doc->entries) {
    if (e.key.text == "events") {
      auto events = read_event_list(e.value, "events");
      if (!events) return std::unexpected(std::move(events).error());
      out.events = std::move(*events);
    } else {
      // Top-level keys other than "events" are carried along, so that writing the whole file does
      // not lose them.
      out.other.insert_or_assign(e.key.text, yaml::to_generic(e.value));
    }
  }
  return out;
}

// Builds the text from values alone, so comments and layout of an earlier text are lost;
// store_events uses it as the last resort.
std::string write_timeline_file(const TimelineFile& file) {
  Value doc = Value::mapping();
  doc.add("events", events_list_value(file.events));
  records::append_other(doc, file.other);
  return yaml::write_document(doc);
}

// Written as a list of one, so the text starts with a dash and can take its place among the items.
std::string write_event_item(const StoredEvent& event) {
  return yaml::write_document(events_list_value({event}));
}

namespace {

// Returns failures as plain text inside the result, which lets a file that does not parse be
// cached like a good one.
std::expected<TimelineFile, std::string> read_text(const std::string& bytes) {
  if (!unicode::is_valid_utf8(bytes)) {
    return std::expected<TimelineFile, std::string>(std::unexpected(std::string("the file is not UTF-8 text")));
  }
  auto parsed = parse_timeline_text(bytes);
  if (!parsed) return std::expected<TimelineFile, std::string>(std::unexpected(parsed.error().text()));
  return std::move(*parsed);
}

void keep_read(const ProjectStore& store, std::string text, SharedEvents read,
               std::optional<std::vector<std::string>> ids = std::nullopt,
               std::optional<ItemSpans> spans = std::nullopt) {
  // Spans are indexed by the position of the ids, so they are dropped when no ids come with them.
  // Given ids mark the items as checked, and separable_ids then returns them without further work.
  const bool checked = ids.has_value();
  if (!checked) spans.reset();
  // The cache object is replaced as a whole; a caller that still holds the earlier shared result
  // keeps it alive and unchanged.
  store.timeline_cache = std::make_shared<TimelineCache>(
      TimelineCache{std::move(text), std::move(read), std::move(ids), std::move(spans), checked});
}

// The byte ranges of the block's items in the text the lines were cut from.
ItemSpans spans_of(const Lines& lines, const yamlmerge::BlockList& block) {
  std::vector<std::size_t> at(lines.size() + 1, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) at[i + 1] = at[i] + lines[i].size();
  ItemSpans out;
  out.dash_indent = block.dash_indent;
  out.bytes.reserve(block.items.size());
  for (const auto& [first, last] : block.items) out.bytes.emplace_back(at[first], at[last]);
  return out;
}

// Texts up to this size are far from every cap of the reader.
constexpr std::size_t kSeparableBytes = 1'000'000;

// The held text's items, each read on its own, when each is exactly the
// event read in place; worked out once for a text.
const std::vector<std::string>* separable_ids(TimelineCache& held) {
  // Returns null when the items cannot be treated one by one. The flag is set before the work
  // starts, so a text that fails is not tried again.
  if (held.items_checked) return held.item_ids ? &*held.item_ids : nullptr;
  held.items_checked = true;
  const std::expected<TimelineFile, std::string>& read = *held.read;
  if (!read) return nullptr;
  // Aliases could tie one item to another, and a text near the reader's
  // caps might read alone but not whole.
  if (held.text.size() >= kSeparableBytes || held.text.find_first_of("&*") != std::string::npos) return nullptr;
  const Lines lines = yaml::split_lines(held.text);
  const yamlmerge::BlockList block = yamlmerge::find_block_list(lines, "events");
  // The line-based cut and the YAML reader must agree on the number of items, or positions in one
  // would not match positions in the other.
  if (block.state != yamlmerge::BlockList::State::found || block.items.size() != read->events.size()) {
    return nullptr;
  }
  std::vector<std::string> ids;
  ids.reserve(block.items.size());
  for (std::size_t i = 0; i < block.items.size(); ++i) {
    auto alone = parse_event_list(yamlmerge::dedent_lines(slice(lines, block.items[i]), block.dash_indent));
    // Each item, cut out and dedented, must give the very event that the whole text gave at that
    // position. This is what later allows a check of one changed item alone.
    if (!alone || alone->size() != 1 || !(alone->front() == read->events[i])) return nullptr;
    ids.push_back(alone->front().id);
  }
  // Ids and spans are stored together, once the whole loop has passed, so a half-checked list is
  // not left behind.
  held.item_ids = std::move(ids);
  held.spans = spans_of(lines, block);
  return &*held.item_ids;
}

// The bytes of the item that merged lines make when they take an item's
// place in the list: the list reader must cut them as one item at the same
// indentation, and that item ends after their last content line. None when
// it would cut them otherwise (the places of the new text are then found
// anew when next needed).
std::optional<std::size_t> item_bytes_in_place(const Lines& merged, std::size_t dash_indent) {
  Lines probe;
  probe.reserve(merged.size() + 1);
  probe.emplace_back("events:\n");
  probe.insert(probe.end(), merged.begin(), merged.end());
  const yamlmerge::BlockList block = yamlmerge::find_block_list(probe, "events");
  std::size_t content_end = 0, bytes = 0, content_bytes = 0;
  for (std::size_t i = 0; i < merged.size(); ++i) {
    bytes += merged[i].size();
    if (!yaml::is_blank_or_comment(merged[i])) {
      content_end = i + 1;
      content_bytes = bytes;
    }
  }
  if (block.state != yamlmerge::BlockList::State::found || block.items.size() != 1 ||
      block.dash_indent != dash_indent || block.items[0] != std::pair<std::size_t, std::size_t>{1, content_end + 1}) {
    return std::nullopt;
  }
  return content_bytes;
}

// What edit_events_in_place answers for a replace, for a held text whose
// items' places are known: only the item's own lines are cut out and
// merged, and the rest of the text is kept as it is around them. `next`
// gets the places in the new text when they follow from the old ones.
std::optional<InPlaceEdit> replace_held_item(const TimelineCache& held, const StoredEvent& event,
                                             std::optional<ItemSpans>& next) {
  // Cleared first, so that an early return does not leave old places with the caller. Both
  // item_ids and spans of the held text must be set, as they are dereferenced unchecked.
  next.reset();
  const std::vector<std::string>& ids = *held.item_ids;
  const ItemSpans& spans = *held.spans;
  // With duplicate ids the first item is the one replaced.
  const auto found = std::find(ids.begin(), ids.end(), event.id);
  if (found == ids.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(found - ids.begin());
  const std::string_view text = held.text;
  const auto [begin, end] = spans.bytes[k];
  // The first line decides the line ending. In a text without a line break, npos + 1 wraps to 0,
  // the prefix is empty and "\n" is chosen.
  const std::string_view ending = text.substr(0, text.find('\n') + 1).ends_with("\r\n") ? "\r\n" : "\n";
  const Lines item = yaml::split_lines(text.substr(begin, end - begin));
  // No merge means no edit in place, and store_events goes on to rewrite the block.
  auto merged = yamlmerge::merge_list_item(item, spans.dash_indent, write_event_item(event), kEventKeys, ending);
  if (!merged) return std::nullopt;
  InPlaceEdit out;
  out.replaced = k;
  out.item = yamlmerge::dedent_lines(*merged, spans.dash_indent);
  const std::string lines = yaml::join_lines(*merged);
  out.text.reserve(text.size() - (end - begin) + lines.size());
  out.text.append(text.substr(0, begin));
  out.text.append(lines);
  out.text.append(text.substr(end));
  if (const auto item_bytes = item_bytes_in_place(*merged, spans.dash_indent)) {
    ItemSpans moved;
    moved.dash_indent = spans.dash_indent;
    moved.bytes = spans.bytes;
    // The replaced item ends after its last content line, which can be short of all the merged
    // bytes when blank or comment lines trail it.
    moved.bytes[k].second = begin + *item_bytes;
    // Later items move by the change in length. If bytes 100 up to 160 become 75 bytes, an item
    // that began at 160 begins at 160 - 160 + 100 + 75 = 175. Later items start at or after end,
    // so the unsigned subtraction does not wrap.
    for (std::size_t i = k + 1; i < moved.bytes.size(); ++i) {
      moved.bytes[i].first = moved.bytes[i].first - end + begin + lines.size();
      moved.bytes[i].second = moved.bytes[i].second - end + begin + lines.size();
    }
    next = std::move(moved);
  }
  return out;
}

// Lines that read the same on their own as within the list: every line
// after the dash is indented (so none ends the list or marks a document),
// and no block scalar keeps trailing blank lines, which in the list could
// take in the blank lines that follow the item.
bool reads_alone_as_in_list(std::string_view item) {
  bool first = true;
  while (!item.empty()) {
    const std::size_t end = item.find('\n');
    const std::string_view line = item.substr(0, end);
    item.remove_prefix(end == std::string_view::npos ? item.size() : end + 1);
    // The first line is exempt because it holds the dash at column 0. Any later line with content
    // must start with a space; a tab there is turned down too.
    if (!first && !yaml::trim_space(line).empty() && line.front() != ' ') return false;
    first = false;
    // Looks at each "|" and ">", even inside ordinary text. A needless refusal only costs a parse
    // of the whole text instead of one item.
    for (std::size_t at = line.find_first_of("|>"); at != std::string_view::npos;
         at = line.find_first_of("|>", at + 1)) {
      std::size_t i = at + 1;
      while (i < line.size() && (line[i] == '-' || (line[i] >= '0' && line[i] <= '9'))) ++i;
      // Digits and "-" after the sign are skipped to find a "+": "|2+" is turned down, while "|-"
      // and "|2" pass.
      if (i < line.size() && line[i] == '+') return false;
    }
  }
  return true;
}

// A replaced item of a separable text: the new text reads as `file` when
// the new lines read alone as its event there and nothing else changed.
bool replaced_reads_as(const TimelineCache& held, const TimelineFile& file, const InPlaceEdit& edit) {
  // Stands in for a full parse. The caller must have had the held text pass separable_ids, since
  // the unchanged items are trusted to read as they did before.
  if (!edit.replaced || !*held.read || edit.text.size() >= kSeparableBytes) return false;
  const TimelineFile& before = **held.read;
  const std::size_t k = *edit.replaced;
  if (file.other != before.other || file.events.size() != before.events.size() || k >= file.events.size()) {
    return false;
  }
  // An anchor or alias in the new lines could reach beyond the item, so its presence sends the
  // caller to the full check.
  if (edit.item.find_first_of("&*") != std::string::npos || !reads_alone_as_in_list(edit.item)) return false;
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    if (i != k && !(file.events[i] == before.events[i])) return false;
  }
  auto alone = parse_event_list(edit.item);
  // The id must be the same as before because store_events hands the held ids on to the new cache
  // entry.
  return alone && alone->size() == 1 && alone->front() == file.events[k] && file.events[k].id == before.events[k].id;
}

}  // namespace

Result<std::shared_ptr<const std::expected<TimelineFile, std::string>>> read_events_shared(const ProjectStore& store) {
  auto bytes = TRY(project::read_optional(store.files, kTimelineFile));
  // A missing or blank file is an empty timeline. The answer is made on the spot and the cache is
  // left as it was.
  if (!bytes || all_ascii_space(*bytes)) {
    return std::make_shared<const std::expected<TimelineFile, std::string>>(TimelineFile{});
  }
  // The file is read every time; only reading it as YAML is saved when its
  // bytes are those read or written last.
  if (!store.timeline_cache || store.timeline_cache->text != *bytes) {
    // Parsed before the bytes are moved into the cache on the next step; the order cannot be
    // swapped.
    auto read = std::make_shared<const std::expected<TimelineFile, std::string>>(read_text(*bytes));
    keep_read(store, std::move(*bytes), std::move(read));
  }
  return store.timeline_cache->read;
}

// Copies the result, so the caller may change it without touching the cached one.
Result<std::expected<TimelineFile, std::string>> read_events_file(const ProjectStore& store) {
  auto shared = TRY(read_events_shared(store));
  return *shared;
}

Result<SharedEvents> shared_events_for_edit(const ProjectStore& store) {
  SharedEvents read = TRY(read_events_shared(store));
  // Stops the edit before any write, so a file whose content was not understood is not replaced by
  // one built without it.
  if (!*read) {
    return fail(CoreError::Invalid("timeline.yaml could not be read (" + read->error() +
                                   "); fix it by hand before adding events"));
  }
  return read;
}

// Gives a copy to change freely; shared_events_for_edit avoids the copy for callers that only
// read.
Result<TimelineFile> load_events_for_edit(const ProjectStore& store) {
  const SharedEvents read = TRY(shared_events_for_edit(store));
  return **read;
}

// The test that lets a text edit through: whatever the line work did, the candidate must parse to
// exactly the expected events and other keys.
bool text_reparses_to(const TimelineFile& expected, std::string_view candidate) {
  auto parsed = parse_timeline_text(candidate);
  return parsed && *parsed == expected;
}

// Changes only the lines of the item concerned. Nullopt means that it cannot be done this way, not
// that the edit is wrong, and store_events then writes more of the file. A returned text is
// unproven until the caller has checked it.
std::optional<InPlaceEdit> edit_events_in_place(std::string_view old_text, const EventEdit& edit,
                                                const std::vector<std::string>* known_ids) {
  if (!unicode::is_valid_utf8(old_text)) return std::nullopt;
  Lines lines = yaml::split_lines(old_text);
  const std::string ending(yamlmerge::line_ending(lines));
  const yamlmerge::BlockList block = yamlmerge::find_block_list(lines, "events");
  if (block.state == yamlmerge::BlockList::State::unusable) return std::nullopt;
  std::vector<std::string> ids;
  // Known ids spare a parse of each item, but are taken only when their count matches the items
  // found in this text.
  if (known_ids && known_ids->size() == block.items.size()) {
    ids = *known_ids;
  } else {
    for (const auto& range : block.items) {
      auto id = item_id(slice(lines, range), block.dash_indent);
      if (!id) return std::nullopt;
      ids.push_back(std::move(*id));
    }
  }
  // Gives the first position with that id, also when ids repeat.
  const auto find = [&](std::string_view id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == id) return i;
    }
    return std::nullopt;
  };

  InPlaceEdit out;
  switch (edit.kind) {
    case EventEdit::Kind::Append:
      insert_item_lines(lines, block, false, 0, write_event_item(edit.event), ending);
      break;
    case EventEdit::Kind::Insert:
      // Insert takes its item as ready text at column 0, where Append builds the text from the
      // event.
      insert_item_lines(lines, block, true, edit.index, edit.item_text, ending);
      break;
    case EventEdit::Kind::Remove: {
      const auto at = find(edit.id);
      if (!at || block.state != yamlmerge::BlockList::State::found) return std::nullopt;
      const auto range = block.items[*at];
      // Copied out before the erase, at column 0, which is also the form in which Insert takes an
      // item.
      out.removed = yamlmerge::dedent_lines(slice(lines, range), block.dash_indent);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range.first),
                  lines.begin() + static_cast<std::ptrdiff_t>(range.second));
      // Taking out the only item leaves an explicit "[]". The key line lies above the erased
      // lines, so its index still holds.
      if (block.items.size() == 1) lines[block.key_line] = events_key_line(lines[block.key_line], true, ending);
      break;
    }
    case EventEdit::Kind::Replace: {
      const auto at = find(edit.event.id);
      if (!at) return std::nullopt;
      const auto range = block.items[*at];
      // The list-item merge reads the new text as a "- " item, as the old
      // lines are: a bare mapping would never merge and the whole block
      // would be written anew.
      const std::string item_text = write_event_item(edit.event);
      auto merged = yamlmerge::merge_list_item(slice(lines, range), block.dash_indent, item_text, kEventKeys, ending);
      if (!merged) return std::nullopt;
      // The position and the new lines alone are what replaced_reads_as needs to check the edit
      // without parsing the whole text.
      out.replaced = *at;
      out.item = yamlmerge::dedent_lines(*merged, block.dash_indent);
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(range.first),
                  lines.begin() + static_cast<std::ptrdiff_t>(range.second));
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(range.first), merged->begin(), merged->end());
      break;
    }
  }
  out.text = yaml::join_lines(lines);
  return out;
}

// Keeps all lines before and after the events block and writes the block itself from the values,
// so comments among the events are lost. It works by key and indentation alone; the caller reads
// the result back before using it.
std::optional<std::string> rewrite_events_block(std::string_view old_text, const std::vector<StoredEvent>& events) {
  if (!unicode::is_valid_utf8(old_text)) return std::nullopt;
  const Lines lines = yaml::split_lines(old_text);
  const std::string ending(yamlmerge::line_ending(lines));
  std::optional<std::size_t> key_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!yaml::holds_key(lines[i], "events")) continue;
    // With two such keys it is unclear which block to replace, so neither is touched.
    if (key_line) return std::nullopt;
    key_line = i;
  }
  if (!key_line) return std::nullopt;
  std::size_t block_end = *key_line + 1;
  for (std::size_t i = *key_line + 1; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    // Blank lines are stepped over and join the block only when an indented line or closing
    // bracket follows; those between the block and the next key stay in the text.
    if (yaml::trim_space(l).empty()) continue;
    // A closing bracket at column 0 still belongs to a flow list spread over several lines. Any
    // other unindented line ends the block.
    if (yaml::indent_width(l) > 0 || l.front() == ']' || l.front() == '}') {
      block_end = i + 1;
    } else {
      break;
    }
  }
  // The tail of the key line is carried over only when that line is the whole block.
  const std::string comment = block_end == *key_line + 1 ? key_line_comment_of(lines[*key_line]) : std::string();
  std::string out;
  for (std::size_t i = 0; i < *key_line; ++i) out += lines[i];
  if (events.empty()) {
    out += "events: []" + comment + ending;
  } else {
    out += "events:" + comment + ending;
    for (const std::string& l : yamlmerge::indent_lines(yaml::write_document(events_list_value(events)), 2, ending)) {
      out += l;
    }
  }
  for (std::size_t i = block_end; i < lines.size(); ++i) out += lines[i];
  return out;
}

Result<std::optional<std::string>> store_events(ProjectStore& store, const TimelineFile& file, const EventEdit& edit) {
  // Wraps a copy of the file, so the cache can share it with no tie to the caller's object.
  return store_events(store, std::make_shared<const std::expected<TimelineFile, std::string>>(file), edit);
}

// Stores the file's new content and returns the text of a removed item, if there is one. The
// shared result must hold a value, as it is dereferenced without a test. `file` is the wanted
// outcome and `edit` only says how to reach it with few changed lines, so the two must agree.
Result<std::optional<std::string>> store_events(ProjectStore& store, const SharedEvents& shared, const EventEdit& edit) {
  const TimelineFile& file = **shared;
  const auto bytes = TRY(project::read_optional(store.files, kTimelineFile));
  // A missing file is edited as an empty text, to which an append adds the key and the item.
  const std::string old_text = bytes.value_or(std::string());
  std::optional<std::string> result;
  std::optional<std::string> removed;
  // A text read before, each of whose items reads alone as it reads in
  // place, needs only the changed item read again.
  TimelineCache* held = store.timeline_cache && bytes && store.timeline_cache->text == *bytes
                            ? store.timeline_cache.get() : nullptr;
  // Only a replace uses the held ids, and only while the cached text equals the bytes on disk;
  // otherwise they could describe another text.
  const std::vector<std::string>* ids =
      held && edit.kind == EventEdit::Kind::Replace ? separable_ids(*held) : nullptr;
  std::optional<ItemSpans> next_spans;
  // With ids and places known, the item is cut out by its bytes. With ids alone, the block is
  // found again in the lines but its items are not parsed.
  const auto edited = ids && held->spans ? replace_held_item(*held, edit.event, next_spans)
                                         : edit_events_in_place(old_text, edit, ids);
  bool item_checked = false;
  if (auto in_place = edited) {
    // The check of the one item is tried first; when it says no, the whole new text is parsed, so
    // a refusal there costs time but not the edit.
    item_checked = ids && replaced_reads_as(*held, file, *in_place);
    if (item_checked || text_reparses_to(file, in_place->text)) {
      result = std::move(in_place->text);
      removed = std::move(in_place->removed);
    }
  }
  // The removal in place gave no usable text, so the removed item is written from the parsed event
  // instead of cut from the old lines. An id that is not in the file leaves it empty.
  if (!result && edit.kind == EventEdit::Kind::Remove) {
    auto current = TRY(read_events_file(store));
    if (current) {
      for (const StoredEvent& e : current->events) {
        if (e.id == edit.id) {
          removed = write_event_item(e);
          break;
        }
      }
    }
  }
  if (!result) {
    if (auto block = rewrite_events_block(old_text, file.events); block && text_reparses_to(file, *block)) {
      result = std::move(*block);
    }
  }
  // A text checked above reads back as the file; the written whole file is
  // read again when next asked for.
  const bool checked = result.has_value();
  // Reached when neither of the smaller edits gave a text that reads back as the wanted file.
  if (!result) result = write_timeline_file(file);
  // Unchanged bytes are not written again. A failed write returns here, before the cache is
  // touched, so the cache does not take up a text that did not reach the disk.
  if (!bytes || *result != *bytes) TRY(project::write_file(store.files, kTimelineFile, *result));
  if (checked) {
    // The ids stay those of the held text, which this keep replaces.
    std::optional<std::vector<std::string>> kept_ids;
    // Moved only after the item check, which proved that the list of ids is the same. Without ids,
    // keep_read drops the new spans too.
    if (item_checked) kept_ids = std::move(held->item_ids);
    keep_read(store, std::move(*result), shared, std::move(kept_ids), std::move(next_spans));
  }
  return removed;
}

// Null and blank both come back as nullopt, which callers take as "remove". The limit counts bytes
// after trimming, so outer white space does not use it up.
Result<std::optional<std::string>> clean_text(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  std::string trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > kMaxTextBytes) return fail(CoreError::Invalid("that text is too long"));
  return std::optional<std::string>(std::move(trimmed));
}

// Trims each item, drops blanks and keeps the first of equal ones in the order given: " A ", "B",
// "A" and "" become "A" and "B". The comparison is exact, so "a" and "A" both stay.
std::vector<std::string> clean_list(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const std::string& item : items) {
    std::string trimmed = unicode::trim_white_space(item);
    if (trimmed.empty() || std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace zazuv::timeline
