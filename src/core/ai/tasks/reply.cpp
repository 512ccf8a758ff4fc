/*
 * Turns the free text of a model's answer into checked items: notes, problems, edits, codex ideas,
 * a synopsis or an answer with numbered cites. For the four kinds of list, the JSON values are
 * first dug out of the surrounding prose, then sorted by a shape check into usable and unreadable,
 * and last turned into records by a reader that can rely on the checked fields. A result of none
 * means nothing usable was read, while an empty list means the model reported nothing. Cites take
 * a separate path, in which source markers in the prose are renumbered and their quotes looked up
 * in the documents.
 */
#include "core/ai/tasks/reply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/json/parse.hpp"
#include "base/unicode.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/place/place.hpp"
#include "core/text/counts.hpp"
#include "core/text/pattern.hpp"

namespace zazuv::reply {
namespace {

std::string trim(std::string_view s) { return unicode::trim_white_space(s); }

std::optional<json::Value> parse_piece(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The objects of `text` from `from` on, each the span of a "{" to the "}"
// that closes it outside strings.
std::vector<json::Value> scan_objects(std::string_view text, std::size_t from) {
  std::vector<json::Value> out;
  std::size_t at = from;
  while ((at = text.find('{', at)) != std::string_view::npos) {
    // Strings are tracked so that a brace in prose does not count. In {"note":"a } b"} the first
    // closing brace lies inside a string, and the object ends at the second.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::size_t close = std::string_view::npos;
    for (std::size_t i = at; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && depth > 0 && --depth == 0) {
        close = i;
        break;
      }
    }
    // An object that never closes ends the scan, since its span would run to the end of the text.
    // Objects found before it are kept, so an answer cut off in the middle still yields its
    // complete items.
    if (close == std::string_view::npos) break;
    // A balanced span that does not parse is dropped without a count, and the scan goes on behind
    // it. Objects nested in a span are not listed on their own.
    if (auto v = parse_piece(text.substr(at, close - at + 1))) out.push_back(std::move(*v));
    at = close + 1;
  }
  return out;
}

// JSON null counts as absent, so an optional field may be left out or set to null.
bool is_string_or_absent(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return !v || v->is_null() || v->is_string();
}

}  // namespace

// The span from the first "[" to the last "]" is tried as one array, which steps over prose or a
// code fence around it. An array that parses is returned even when empty. Otherwise single objects
// are salvaged: [{"a":1},{"b":2 has no "]", so the scan starts behind the "[" and returns the
// first object alone.
std::optional<std::vector<json::Value>> json_items(std::string_view answer) {
  std::size_t open = answer.find('[');
  std::size_t close = answer.rfind(']');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    if (auto v = parse_piece(answer.substr(open, close - open + 1)); v && v->is_array()) return v->as_array();
  }
  std::size_t from = open != std::string_view::npos ? open + 1 : answer.find('{');
  if (from == std::string_view::npos) return std::nullopt;
  auto found = scan_objects(answer, from);
  if (found.empty()) return std::nullopt;
  return found;
}

// None when the field is missing or no string, and a trimmed, possibly empty string otherwise.
// Callers that need content must also test for empty, as has_text does.
std::optional<std::string> str_field(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return trim(v->as_string());
}

bool has_text(const json::Value& object, std::string_view key) {
  auto s = str_field(object, key);
  return s && !s->empty();
}

std::string fold_key(std::string_view text) { return memory::normalize_name(text); }

std::optional<CodexKind> parse_kind(std::string_view text) {
  std::string k = unicode::to_lower(trim(text));
  if (k == "character") return CodexKind::character;
  if (k == "place") return CodexKind::place;
  if (k == "item") return CodexKind::item;
  if (k == "lore") return CodexKind::lore;
  return std::nullopt;
}

bool is_note_item(const json::Value& v) {
  return v.is_object() && is_string_or_absent(v, "quote") && has_text(v, "note");
}

// When "entries" is present and not null it must be an array of strings, because read_continuity
// calls as_string on each element without another check.
bool is_problem_item(const json::Value& v) {
  if (!v.is_object() || !has_text(v, "quote") || !has_text(v, "problem")) return false;
  const json::Value* e = v.find("entries");
  if (!e || e->is_null()) return true;
  if (!e->is_array()) return false;
  return std::all_of(e->as_array().begin(), e->as_array().end(), [](const json::Value& x) { return x.is_string(); });
}

// "new" must be there but may be empty, which makes the edit a deletion. "old" needs visible text,
// as it is the passage to be found.
bool is_edit_item(const json::Value& v) {
  if (!v.is_object() || !has_text(v, "old")) return false;
  const json::Value* n = v.find("new");
  const json::Value* w = v.find("why");
  return n && n->is_string() && (!w || w->is_string());
}

// The kind is parsed here so that read_ideas can take the value of parse_kind without testing it.
bool is_idea_item(const json::Value& v) {
  if (!v.is_object() || !has_text(v, "name") || !has_text(v, "kind")) return false;
  return parse_kind(*str_field(v, "kind")).has_value() && is_string_or_absent(v, "of");
}

std::optional<std::string> synopsis_text(std::string_view answer) {
  std::string text = trim(answer);
  // At least six characters are needed so that the opening and closing fence are not the same
  // backticks. The rest of the opening line goes too, as it may carry a language word.
  if (text.size() >= 6 && text.starts_with("```") && text.ends_with("```")) {
    std::string inner = text.substr(3, text.size() - 6);
    if (auto lf = inner.find('\n'); lf != std::string::npos) inner = inner.substr(lf + 1);
    text = std::move(inner);
  }
  std::u32string u = unicode::to_utf32(text);
  std::u32string joined;
  bool in_word = false;
  // Each run of white space, line breaks included, becomes one blank, and none is put before the
  // first word. The synopsis is therefore a single line.
  for (char32_t c : u) {
    if (unicode::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) joined += U' ';
    joined += c;
    in_word = true;
  }
  if (joined.empty()) return std::nullopt;
  constexpr std::size_t kMax = 600;
  constexpr std::size_t kMinKept = 399;
  // Lengths are in code points, not bytes, so a cut cannot split a UTF-8 sequence. When the cut
  // falls inside a word it moves back to the last blank, provided at least 400 code points remain:
  // with that blank at index 590, 590 are kept; with it at 350, the text is cut hard at 600.
  if (joined.size() > kMax) {
    bool mid_word = joined[kMax] != U' ';
    joined.resize(kMax);
    if (mid_word) {
      std::size_t blank = joined.rfind(U' ');
      if (blank != std::u32string::npos && blank > kMinKept) joined.resize(blank);
    }
  }
  std::string out = trim(unicode::to_utf8(joined));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> answer_text(std::string_view answer) {
  std::string t = trim(answer);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace zazuv::reply

namespace zazuv::tasks {
namespace {

using reply::str_field;

// The feedback and continuity caps end the reading of values. The edit and idea caps count
// accepted items instead, so refused ones do not use up places.
constexpr std::size_t kFeedbackCap = 8;
constexpr std::size_t kContinuityCap = 12;
constexpr std::size_t kEditCap = 12;
constexpr std::size_t kIdeaCap = 30;

// The pointers lead into the vector given to take, which must outlive this and stay unchanged.
struct Taken {
  std::vector<const json::Value*> items;
  std::uint32_t unreadable = 0;
};

// The values of the kind's shape, up to the cap; none when values were
// found and none of them was usable.
std::optional<Taken> take(const std::vector<json::Value>& values, bool (*shape)(const json::Value&), std::size_t cap) {
  Taken t;
  for (const json::Value& v : values) {
    // Values beyond the cap are not looked at, so they do not count as unreadable either.
    if (t.items.size() >= cap) break;
    if (shape(v)) {
      t.items.push_back(&v);
    } else {
      ++t.unreadable;
    }
  }
  if (t.items.empty() && !values.empty()) return std::nullopt;
  return t;
}

}  // namespace

// The position `at` is given just to notes without a quote; a quoted note is placed by its anchor.
// A blank quote is treated like a missing one.
std::optional<ReadItems<ai::AiPlaceItem>> read_feedback(std::string_view answer, std::optional<std::uint32_t> at) {
  auto values = reply::json_items(answer);
  if (!values) return std::nullopt;
  auto taken = take(*values, reply::is_note_item, kFeedbackCap);
  if (!taken) return std::nullopt;
  ReadItems<ai::AiPlaceItem> out;
  out.unreadable = taken->unreadable;
  for (const json::Value* v : taken->items) {
    ai::AiPlaceItem::Note note;
    if (auto q = str_field(*v, "quote"); q && !q->empty()) note.anchor = std::move(*q);
    note.text = *str_field(*v, "note");
    if (!note.anchor) note.at = at;
    out.items.push_back({std::move(note)});
  }
  return out;
}

// Entry names are resolved to codex titles and added to the problem's text, as in "text (Title A;
// Title B)". A name that resolves to no entry is left out, but the problem itself is kept.
std::optional<ReadItems<ai::AiPlaceItem>> read_continuity(std::string_view answer, const ai::ProjectView& view) {
  auto values = reply::json_items(answer);
  if (!values) return std::nullopt;
  auto taken = take(*values, reply::is_problem_item, kContinuityCap);
  if (!taken) return std::nullopt;
  memory::NameResolver resolver = memory::build_resolver(view.entries);
  ReadItems<ai::AiPlaceItem> out;
  out.unreadable = taken->unreadable;
  for (const json::Value* v : taken->items) {
    std::vector<std::string> titles;
    if (const json::Value* entries = v->find("entries"); entries && entries->is_array()) {
      for (const json::Value& name : entries->as_array()) {
        auto r = memory::resolve_name(resolver, name.as_string());
        if (!r.id) continue;
        auto e = std::find_if(view.entries.begin(), view.entries.end(),
                              [&](const ai::ViewEntry& x) { return x.id == *r.id; });
        if (e == view.entries.end()) continue;
        // Two names of the same entry, such as a title and an alias, give its title once.
        if (std::find(titles.begin(), titles.end(), e->title) == titles.end()) titles.push_back(e->title);
      }
    }
    ai::AiPlaceItem::Note note;
    note.text = *str_field(*v, "problem");
    if (!titles.empty()) note.text = fmt::format("{} ({})", note.text, fmt::join(titles, "; "));
    note.anchor = *str_field(*v, "quote");
    out.items.push_back({std::move(note)});
  }
  return out;
}

std::optional<ReadItems<ai::AiPlaceItem>> read_edits(std::string_view answer, std::string_view body) {
  auto values = reply::json_items(answer);
  if (!values) return std::nullopt;
  // The cap is the number of values, so every one is checked; kEditCap is applied after the
  // refusals below.
  auto taken = take(*values, reply::is_edit_item, values->size());
  if (!taken) return std::nullopt;
  // Every edit accepted so far, placed again with each new one: an edit
  // whose passage only lies under an earlier one is refused.
  std::vector<ai::AiPlaceItem> accepted;
  ReadItems<ai::AiPlaceItem> out;
  out.unreadable = taken->unreadable;
  for (const json::Value* v : taken->items) {
    ai::AiPlaceItem::Edit edit;
    // Taken untrimmed, unlike the fields read through str_field, so blanks at the edges of the
    // passage and its replacement are kept.
    edit.old_text = v->find("old")->as_string();
    edit.new_text = v->find("new")->as_string();
    edit.why = str_field(*v, "why").value_or("");
    std::uint64_t old_words = counts::count_text(edit.old_text).words;
    // The replacement may have at most twice the old words plus 20: for a passage of 5 words, 30
    // pass and 31 are refused. Text holding CriticMarkup markers is refused, and so is a
    // replacement with a line break.
    bool refused = counts::count_text(edit.new_text).words > 2 * old_words + 20 ||
                   place::contains_critic_marker(edit.old_text) || place::contains_critic_marker(edit.new_text) ||
                   edit.new_text.find_first_of("\r\n") != std::string::npos;
    if (!refused) {
      // The new edit goes last so that its own outcome is the last of the trial. Just an overlap
      // refuses it; any other outcome lets it through. A refused edit is taken out again so that
      // it does not block later ones.
      accepted.push_back({edit});
      place::Placed trial = place::place_items(body, accepted, std::nullopt);
      refused = trial.outcomes.back() == AiPlaceOutcome::overlap;
      if (refused) accepted.pop_back();
    }
    if (refused) {
      ++out.unreadable;
      continue;
    }
    // Edits past the cap are dropped without counting as unreadable.
    if (out.items.size() < kEditCap) out.items.push_back({std::move(edit)});
  }
  return out;
}

// Ideas are accepted just for names among the candidates, compared in folded form, and the result
// carries the candidate's own spelling. An "of" that resolves to no entry makes the idea
// unreadable.
std::optional<ReadItems<ai::AiCodexIdea>> read_ideas(std::string_view answer, const ai::ProjectView& view,
                                                     const std::vector<ai::AiCodexCandidate>& candidates) {
  auto values = reply::json_items(answer);
  if (!values) return std::nullopt;
  auto taken = take(*values, reply::is_idea_item, values->size());
  if (!taken) return std::nullopt;
  memory::NameResolver resolver = memory::build_resolver(view.entries);
  std::vector<bool> used(candidates.size(), false);
  ReadItems<ai::AiCodexIdea> out;
  out.unreadable = taken->unreadable;
  for (const json::Value* v : taken->items) {
    std::string key = reply::fold_key(*str_field(*v, "name"));
    auto c = std::find_if(candidates.begin(), candidates.end(),
                          [&](const ai::AiCodexCandidate& x) { return reply::fold_key(x.name) == key; });
    if (c == candidates.end()) {
      ++out.unreadable;
      continue;
    }
    std::optional<std::string> of;
    if (auto o = str_field(*v, "of"); o && !o->empty()) {
      auto r = memory::resolve_name(resolver, *o);
      if (!r.id) {
        ++out.unreadable;
        continue;
      }
      of = r.id;
    }
    auto index = static_cast<std::size_t>(c - candidates.begin());
    // A repeated candidate is dropped without a count, and the first accepted idea wins. The mark
    // is set on acceptance, so an idea refused for its "of" does not block a later one for the
    // same name.
    if (used[index] || out.items.size() >= kIdeaCap) continue;
    used[index] = true;
    out.items.push_back({c->name, *reply::parse_kind(*str_field(*v, "kind")), std::move(of)});
  }
  return out;
}

// Looks for the exact written form, {==quote==}{>>@ai: text<<}, in the body. The comment text must
// go through the same cleaning as here, or an existing note would not be recognised. A note
// without an anchor has no such form and gives false.
bool note_already_placed(std::string_view body, const ai::AiPlaceItem& item) {
  const auto* note = std::get_if<ai::AiPlaceItem::Note>(&item.value);
  if (!note || !note->anchor) return false;
  std::string written = fmt::format("{{=={}==}}{{>>{} {}<<}}", unicode::trim_white_space(*note->anchor), "@ai:",
                                    place::clean_comment_text(note->text));
  return body.find(written) != std::string_view::npos;
}

ai::AiTaskAnswer failed_answer(ai::AiFailureKind kind, std::optional<std::string> detail) {
  ai::AiTaskAnswer a;
  a.state = ai::is_stop_failure(kind) ? ai::AiTaskState::stopped : ai::AiTaskState::failed;
  a.failure = kind;
  a.detail = std::move(detail);
  return a;
}

}  // namespace zazuv::tasks

namespace zazuv::cite {
namespace {

// The six quotation marks a quotation may stand in.
#define ZAZUV_QUOTES "\"\u201C\u201D\u00AB\u00BB\u201E"

// Matches [S3] as well as [S3: "some words"], where the colon or comma is optional and the two
// quotation marks need not be a pair. Group 1 is the number, group 2 the quote, which cannot hold
// a quotation mark, "]" or a line feed.
const text::Pattern& marker_pattern() {
  static const text::Pattern pattern("\\[S([0-9]{1,6})(?:\\s*[:,]?\\s*[" ZAZUV_QUOTES "]([^" ZAZUV_QUOTES
                                     "\\]\\n]*)[" ZAZUV_QUOTES "])?\\]");
  return pattern;
}

#undef ZAZUV_QUOTES

// Takes the first occurrence of the quote that touches no hidden range. Both sides are normalized
// the same way before comparing, and the byte offsets are turned into UTF-16 ones. When nothing
// fits, the cite stays without a position.
void locate(ai::AiCite& cite, const ai::ProjectView& view) {
  const ai::ViewDocument* doc = view::find_document(view, cite.doc);
  if (!doc || cite.quote.empty()) return;
  std::string needle = place::normalize_with_map(cite.quote).text;
  auto hidden = place::hidden_ranges(doc->body);
  for (const auto& p : place::find_occurrences(place::normalize_with_map(doc->body), needle, std::nullopt)) {
    bool covered = std::any_of(hidden.begin(), hidden.end(),
                               [&](const critic::ByteRange& h) { return h.start < p.end && p.start < h.end; });
    if (covered) continue;
    cite.start = place::byte_to_utf16(doc->body, p.start);
    cite.end = place::byte_to_utf16(doc->body, p.end);
    cite.found = true;
    return;
  }
}

bool starts_with_blank_or_stop(std::string_view s) {
  return !s.empty() && (s[0] == ' ' || s[0] == '.' || s[0] == ',' || s[0] == ';' || s[0] == ':');
}

}  // namespace

// Replaces source markers by numbers in order of first use. With three keys, "A [S3]. B [S1]. C
// [S3] D [S9]." becomes "A [1]. B [2]. C [1] D.", as 9 names no key and its marker is removed.
Cited extract_cites(std::string_view answer, const std::vector<std::string>& keys, const ai::ProjectView& view) {
  Cited out;
  std::string text;
  std::size_t at = 0;
  std::vector<std::size_t> groups;
  const text::Pattern& pattern = marker_pattern();
  while (at <= answer.size() && pattern.find_from(answer, at, groups) == text::MatchStatus::found) {
    // The groups are pairs of start and end offsets: the whole match, the number, then the quote,
    // whose start is npos when the marker has none.
    std::size_t start = groups[0];
    std::size_t end = groups[1];
    text.append(answer.substr(at, start - at));
    std::string_view digits = answer.substr(groups[2], groups[3] - groups[2]);
    std::uint64_t n = 0;
    // The pattern lets through one to six digits, so the number fits.
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (n >= 1 && n <= keys.size()) {
      ai::AiCite cite;
      cite.doc = keys[n - 1];
      if (groups[4] != std::string_view::npos)
        cite.quote = unicode::trim_white_space(answer.substr(groups[4], groups[5] - groups[4]));
      // The same document with the same quote shares one number. A different quote, or none, makes
      // a cite of its own.
      auto same = std::find_if(out.cites.begin(), out.cites.end(),
                               [&](const ai::AiCite& c) { return c.doc == cite.doc && c.quote == cite.quote; });
      std::size_t number;
      if (same != out.cites.end()) {
        number = static_cast<std::size_t>(same - out.cites.begin()) + 1;
      } else {
        locate(cite, view);
        out.cites.push_back(std::move(cite));
        number = out.cites.size();
      }
      text += fmt::format("[{}]", number);
    } else if (!text.empty() && text.back() == ' ' && starts_with_blank_or_stop(answer.substr(end))) {
      text.pop_back();
    }
    at = end;
    if (end == start) ++at;
  }
  if (at < answer.size()) text.append(answer.substr(at));
  out.text = unicode::trim_white_space(text);
  return out;
}

}  // namespace zazuv::cite
