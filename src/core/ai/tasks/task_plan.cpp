/*
 * Turns one AI task into the prompts to send and works out their size and cost. plan_task picks
 * the planner for the task's type; the planner gathers text from the project view and the scene
 * memories, builds its requests and notes which kinds of data they carry. plan_task then sorts
 * that list and sets the plan's kind, which apply_think and estimate_plan read, so both need a
 * plan it has returned. Nothing here calls a model or keeps state between calls. Unknown ids and
 * bad ranges come back as failed results.
 */
#include "core/ai/tasks/task_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/hash/hash_hex.hpp"
#include "base/unicode.hpp"
#include "core/ai/tasks/book_context.hpp"
#include "core/ai/tasks/instructions.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/place/place.hpp"
#include "core/text/counts.hpp"

namespace zazuv::tasks {
namespace {

using ai::AiSend;
using ai::AiTaskKind;

// Both folder walks visit depths 0 to 64 and leave out anything deeper without an error. In
// folder_outline this is also what ends a walk through folders that contain each other.
constexpr unsigned kMaxDepth = 64;
constexpr std::uint32_t kEditWordLimit = 2000;
// This and kAskSlack come off the context size in plan_ask before the book text is given the rest.
constexpr std::uint32_t kAskAnswerRoom = 3000;
constexpr std::uint32_t kAskSlack = 512;

std::string trim(std::string_view s) { return unicode::trim_white_space(s); }
std::uint32_t words_of(std::string_view text) { return counts::count_text(text).words; }
void add_words(std::uint32_t& total, std::string_view text) { total = ai::add_sat(total, words_of(text)); }

// Text of only white space counts as absent, so callers move on to their next source or leave the
// part out.
bool has_text(const std::optional<std::string>& s) { return s && !trim(*s).empty(); }

// Appends one titled block per child to `out`, taking the shortest source there is: the scene's
// synopsis, then its current memory's summary, then the whole visible body. The folder's own
// synopsis is not used, so a new one is written from its contents alone.
void folder_outline(const ai::ProjectView& view, std::string_view folder_id, const TaskInputs& in, unsigned depth,
                    std::string& out, std::uint32_t& words) {
  if (depth > kMaxDepth) return;
  const ai::ViewFolder* folder = view::find_folder(view, folder_id);
  if (!folder) return;
  for (const ai::ViewChild& child : folder->children) {
    if (child.is_folder) {
      const ai::ViewFolder* sub = view::find_folder(view, child.id);
      if (!sub) continue;
      // A subfolder's synopsis stands for everything below it. Without one, its children are
      // listed in its place and the subfolder gets no heading.
      if (has_text(sub->synopsis)) {
        out += fmt::format("## {}\n{}\n\n", sub->title, trim(*sub->synopsis));
      } else {
        folder_outline(view, child.id, in, depth + 1, out, words);
      }
      continue;
    }
    const ai::ViewDocument* doc = view::find_document(view, child.id);
    if (!doc) continue;
    std::string piece;
    if (has_text(doc->synopsis)) {
      piece = trim(*doc->synopsis);
    } else if (auto m = in.current.find(doc->id); m != in.current.end()) {
      piece = m->second.summary;
    } else {
      piece = trim(place::visible_text_all(doc->body));
      // Only body text adds to the word count; synopses and summaries go out uncounted.
      add_words(words, piece);
    }
    out += fmt::format("## {}\n{}\n\n", doc->title, piece);
  }
}

std::string entries_block(const ai::ProjectView& view) {
  std::vector<const ai::ViewEntry*> sorted;
  for (const auto& e : view.entries) sorted.push_back(&e);
  // Sorting by id makes the block independent of the order of entries in the view. The pointers
  // stay valid because the view is const here.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  std::string out;
  for (const auto* e : sorted) {
    out += fmt::format("### {}\t{}\t{}\nAliases: {}\n", e->id, memory::kind_word(*e), e->title,
                       fmt::join(e->aliases, "; "));
    for (const auto& [name, value] : e->fields) out += fmt::format("Field {}: {}\n", name, value);
    out += fmt::format("Summary: {}\n", e->summary ? trim(*e->summary) : std::string());
    out += fmt::format("{}\n\n", trim(place::visible_text_all(e->body)));
  }
  return out;
}

// Turns memory references into readable names. An id wins over a name, an id with no entry in the
// view is shown as it is, and a reference with neither is dropped.
std::vector<std::string> reference_names(const ai::ProjectView& view, const std::vector<AiMemoryRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) {
    if (r.id) {
      auto e = std::find_if(view.entries.begin(), view.entries.end(),
                            [&](const ai::ViewEntry& x) { return x.id == *r.id; });
      out.push_back(e != view.entries.end() ? e->title : *r.id);
    } else if (r.name) {
      out.push_back(*r.name);
    }
  }
  return out;
}

// Condenses one memory to a single line, such as "- Storm: who Anna, Ben; where Harbour; changes
// the boat sinks". Parts with no content are left out.
std::string earlier_line(const ai::ProjectView& view, const ai::ViewDocument& doc, const SceneMemory& m) {
  std::vector<std::string> parts;
  if (auto who = reference_names(view, m.who); !who.empty()) parts.push_back(fmt::format("who {}", fmt::join(who, ", ")));
  if (auto where = reference_names(view, m.where); !where.empty())
    parts.push_back(fmt::format("where {}", fmt::join(where, ", ")));
  if (m.when && !trim(*m.when).empty()) parts.push_back(fmt::format("when {}", trim(*m.when)));
  if (!m.changes.empty()) parts.push_back(fmt::format("changes {}", fmt::join(m.changes, " ")));
  // An empty result, not a bare title, lets plan_continuity tell that there is nothing to send for
  // this scene.
  if (parts.empty()) return {};
  return fmt::format("- {}: {}\n", doc.title, fmt::join(parts, "; "));
}

// Makes one request per id, in binder order. A document sends its full visible text with a hash of
// its body; a folder sends an outline and has no body to hash. The first id that is neither fails
// the whole plan.
Result<TaskPlan> plan_synopsis(const ai::AiTask::Synopsis& t, const ai::ProjectView& view, const TaskInputs& in) {
  TaskPlan plan;
  plan.sends = {AiSend::scene_titles, AiSend::scene_text};
  for (const std::string& id : order_ids(view, t.ids)) {
    if (const ai::ViewDocument* doc = view::find_document(view, id)) {
      std::string text = place::visible_text_all(doc->body);
      add_words(plan.words, text);
      plan.requests.push_back({id,
                               make_request(AiTaskKind::synopsis, in.model,
                                            fmt::format("Scene id: {}\nTitle: {}\n\n{}", id, doc->title, text),
                                            std::nullopt),
                               project::hash_hex(doc->body), std::nullopt});
    } else if (const ai::ViewFolder* folder = view::find_folder(view, id)) {
      std::string text = fmt::format("Folder: {}\n\n", folder->title);
      folder_outline(view, id, in, 0, text, plan.words);
      plan.requests.push_back(
          {id, make_request(AiTaskKind::synopsis, in.model, std::move(text), std::nullopt), std::nullopt, std::nullopt});
      // Added once per folder; plan_task removes the repeats.
      plan.sends.push_back(AiSend::synopses);
    } else {
      return fail(CoreError::NotFound(id));
    }
  }
  return plan;
}

// Makes one request per scene, each with the scene's text, the lines of the scenes before it and
// the same codex block. Folders are expanded to the scenes under them.
Result<TaskPlan> plan_continuity(const ai::AiTask::Continuity& t, const ai::ProjectView& view, const TaskInputs& in) {
  TaskPlan plan;
  std::vector<std::string> scenes;
  std::set<std::string> seen;
  for (const std::string& id : order_ids(view, t.ids)) {
    std::vector<std::string> found;
    if (view::find_document(view, id)) {
      found.push_back(id);
    } else if (view::find_folder(view, id)) {
      found = view::documents_under(view, id);
    } else {
      return fail(CoreError::NotFound(id));
    }
    // A scene named directly and also reached through a folder is checked once, at its first place
    // in the order.
    for (auto& s : found)
      if (seen.insert(s).second) scenes.push_back(std::move(s));
  }
  // The offsets mean nothing in a second scene, so both counts must be 1. A single folder that
  // holds a single scene passes too.
  if (t.range && (t.ids.size() != 1 || scenes.size() != 1)) return fail(CoreError::Invalid("a range goes with one scene"));

  std::optional<std::string> block;
  // With no entries the block stays unset, so the requests carry no context.
  if (!view.entries.empty()) block = entries_block(view);
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < view.documents.size(); ++i) position.try_emplace(view.documents[i].id, i);
  // Each earlier scene's line is made once; a scene's message holds the
  // lines of every scene before it.
  std::vector<std::optional<std::string>> line_of(view.documents.size());
  // Returns a reference into line_of, which is sized once and never grows, so the reference stays
  // valid. A scene without a current memory is stored as an empty string and is not looked up
  // again.
  auto earlier = [&](std::size_t i) -> const std::string& {
    if (!line_of[i]) {
      auto m = in.current.find(view.documents[i].id);
      line_of[i] = m == in.current.end() ? std::string() : earlier_line(view, view.documents[i], m->second);
    }
    return *line_of[i];
  };
  bool earlier_sent = false;
  for (const std::string& id : scenes) {
    // Fails on an unknown id, so `doc` below can be used without a null check.
    RangeText rt = TRY(range_text(view, id, t.range));
    add_words(plan.words, rt.text);
    const ai::ViewDocument* doc = view::find_document(view, id);
    std::string message = fmt::format("Scene id: {}\nTitle: {}\n\n{}", id, doc->title, rt.text);
    std::string lines;
    std::size_t pos = position.at(doc->id);
    // Earlier means earlier in view.documents, whether or not the scene was asked for. For the
    // third document, the lines of documents 0 and 1 are joined.
    for (std::size_t i = 0; i < pos; ++i) lines += earlier(i);
    if (!lines.empty()) {
      message += "\n\nEarlier scenes:\n" + lines;
      earlier_sent = true;
    }
    plan.requests.push_back({id, make_request(AiTaskKind::continuity, in.model, std::move(message), block),
                             std::move(rt.base_hash), rt.at});
  }
  plan.sends = {AiSend::scene_titles, AiSend::scene_text, AiSend::codex_entries};
  if (view::has_lore(view)) plan.sends.push_back(AiSend::lore_entries);
  // Synopses are declared only if at least one message really carried an earlier line.
  if (earlier_sent) plan.sends.push_back(AiSend::synopses);
  plan.entries = static_cast<std::uint32_t>(view.entries.size());
  plan.lore = lore_count(view);
  return plan;
}

// Shared by feedback and edit, which differ only in the label before the user's extra text and in
// the word limit. Blank extra text adds no label.
Result<TaskPlan> plan_single(AiTaskKind kind, const std::string& id, const std::optional<ai::AiRange>& range,
                             const std::optional<std::string>& extra, const ai::ProjectView& view,
                             const TaskInputs& in) {
  TaskPlan plan;
  RangeText rt = TRY(range_text(view, id, range));
  const ai::ViewDocument* doc = view::find_document(view, id);
  std::string message = fmt::format("Title: {}\n\n{}", doc->title, rt.text);
  if (has_text(extra))
    message += (kind == AiTaskKind::feedback ? "\n\nFocus: " : "\n\nInstruction: ") + trim(*extra);
  plan.words = words_of(rt.text);
  // The limit covers the scene text, not the instruction: 2000 words pass and 2001 set the flag.
  // The request is still built; estimate_plan turns the flag into a plan that does not fit.
  if (kind == AiTaskKind::edit) plan.edit_too_long = plan.words > kEditWordLimit;
  plan.requests.push_back(
      {id, make_request(kind, in.model, std::move(message), std::nullopt), std::move(rt.base_hash), rt.at});
  plan.sends = {AiSend::scene_titles, AiSend::scene_text};
  return plan;
}

// Sends the question with as much book text as the context leaves room for, in one request with an
// empty key.
Result<TaskPlan> plan_ask(const ai::AiTask::Ask& t, const ai::ProjectView& view, const TaskInputs& in) {
  std::string question = trim(t.question);
  if (question.empty()) return fail(CoreError::Invalid("the question is blank"));
  TaskPlan plan;
  std::string message = fmt::format("Question: {}", question);
  // Summed in 64 bits so that large parts cannot wrap. With instructions of 400 tokens, a question
  // of 20 and a context of 8192, fixed is 400 + 20 + 3000 + 512 = 3932 and the book gets 4260. If
  // fixed reaches the context size, the budget is 0 rather than a wrapped subtraction.
  std::uint64_t fixed = std::uint64_t{ai::estimate_tokens(instructions_for(AiTaskKind::ask))} +
                        ai::estimate_tokens(message) + kAskAnswerRoom + kAskSlack;
  std::uint32_t budget = in.context_size > fixed ? static_cast<std::uint32_t>(in.context_size - fixed) : 0;
  context::BookContext book = context::book_context(view, in.current, budget, question);
  // Kept in the plan because an answer's citation markers are matched against these keys.
  plan.keys = book.keys;
  for (const std::string& id : book.docs)
    if (const ai::ViewDocument* d = view::find_document(view, id)) add_words(plan.words, place::visible_text_all(d->body));
  plan.requests.push_back({"", make_request(AiTaskKind::ask, in.model, std::move(message), std::move(book.text)),
                           std::nullopt, std::nullopt});
  plan.sends = {AiSend::scene_titles, AiSend::scene_text, AiSend::codex_entries, AiSend::synopses};
  if (view::has_lore(view)) plan.sends.push_back(AiSend::lore_entries);
  plan.entries = static_cast<std::uint32_t>(view.entries.size());
  plan.lore = lore_count(view);
  return plan;
}

// Asks about names the finder returns. With no finder or no names the plan has no requests but
// still succeeds, and its data list and entry counts are filled in all the same.
Result<TaskPlan> plan_codex(const ai::ProjectView& view, const TaskInputs& in) {
  TaskPlan plan;
  plan.memory_needed = in.all.empty();
  if (in.candidates) plan.candidates = in.candidates(view, in.all, in.dismissed);
  if (!plan.candidates.empty()) {
    std::string text;
    for (const auto& c : plan.candidates) text += memory::format_count_line(c.name, c.scenes, c.snippet);
    std::optional<std::string> context = memory::entries_context(view.entries);
    plan.requests.push_back(
        {"", make_request(AiTaskKind::codex, in.model, std::move(text), std::move(context)), std::nullopt, std::nullopt});
  }
  plan.sends = {AiSend::codex_entries, AiSend::synopses, AiSend::scene_text};
  if (view::has_lore(view)) plan.sends.push_back(AiSend::lore_entries);
  plan.entries = static_cast<std::uint32_t>(view.entries.size());
  plan.lore = lore_count(view);
  return plan;
}

}  // namespace

void collect_docs_under(const ai::ProjectView& view, std::string_view id, std::vector<std::string>& ordered,
                        std::set<std::string>& seen, unsigned depth) {
  // `seen` is shared with the caller, so a node already listed is skipped along with its subtree.
  if (depth > kMaxDepth || seen.contains(std::string(id))) return;
  seen.insert(std::string(id));
  // Folder ids are listed as well as documents, which lets order_ids place both. An id that is not
  // a folder adds just itself.
  ordered.emplace_back(id);
  const ai::ViewFolder* folder = view::find_folder(view, id);
  if (!folder) return;
  for (const ai::ViewChild& child : folder->children) {
    if (child.is_folder) {
      collect_docs_under(view, child.id, ordered, seen, depth + 1);
    } else if (seen.insert(child.id).second) {
      ordered.push_back(child.id);
    }
  }
}

std::vector<std::string> order_ids(const ai::ProjectView& view, const std::vector<std::string>& ids) {
  std::vector<std::string> listing;
  std::set<std::string> seen;
  // The first folder is taken as the root of the binder. Documents the walk did not reach follow
  // in view order.
  if (!view.folders.empty()) collect_docs_under(view, view.folders.front().id, listing, seen, 0);
  for (const auto& d : view.documents)
    if (seen.insert(d.id).second) listing.push_back(d.id);
  std::unordered_map<std::string_view, std::size_t> position;
  // The keys are views into `listing`, so it must not change after this loop.
  for (std::size_t i = 0; i < listing.size(); ++i) position.try_emplace(listing[i], i);
  auto pos = [&](const std::string& id) {
    auto it = position.find(id);
    return it == position.end() ? listing.size() : it->second;
  };
  std::vector<std::string> out = ids;
  // With the listing root, a, b, c, the ids c, x, a, c have positions 3, 4, 1, 3 and sort to a, c,
  // c, x; dropping neighbouring repeats gives a, c, x. Unlisted ids share the last position and
  // keep the order they were given in.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return pos(a) < pos(b); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::uint32_t lore_count(const ai::ProjectView& view) {
  return static_cast<std::uint32_t>(std::count_if(view.entries.begin(), view.entries.end(),
                                                  [](const ai::ViewEntry& e) { return e.kind == ai::kKindLore; }));
}

// Range offsets are UTF-16 units in the stored body, while the returned text is only its visible
// part. A range with equal ends is allowed; one that runs backwards fails.
Result<RangeText> range_text(const ai::ProjectView& view, std::string_view id, const std::optional<ai::AiRange>& range) {
  const ai::ViewDocument* doc = view::find_document(view, id);
  if (!doc) return fail(CoreError::NotFound(std::string(id)));
  RangeText out;
  // The hash covers the whole body even when only a range is sent, so it identifies the exact text
  // that `at` points into.
  out.base_hash = project::hash_hex(doc->body);
  if (!range) {
    out.text = place::visible_text_all(doc->body);
    out.at = place::byte_to_utf16(doc->body, doc->body.size());
    return out;
  }
  if (range->start > range->end) return fail(CoreError::Invalid("a range ends before it starts"));
  std::size_t from = place::utf16_to_byte(doc->body, range->start);
  std::size_t to = place::utf16_to_byte(doc->body, range->end);
  out.text = place::visible_text(doc->body, from, to);
  out.at = place::byte_to_utf16(doc->body, to);
  return out;
}

Result<TaskPlan> plan_task(const ai::AiTask& task, const ai::ProjectView& view, const TaskInputs& inputs) {
  // A planner's failure returns from here, before any of the shared fields below are set.
  TaskPlan plan = TRY(std::visit(
      [&](const auto& t) -> Result<TaskPlan> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, ai::AiTask::Synopsis>) return plan_synopsis(t, view, inputs);
        if constexpr (std::is_same_v<T, ai::AiTask::Continuity>) return plan_continuity(t, view, inputs);
        if constexpr (std::is_same_v<T, ai::AiTask::Feedback>)
          return plan_single(AiTaskKind::feedback, t.id, t.range, t.focus, view, inputs);
        if constexpr (std::is_same_v<T, ai::AiTask::Edit>)
          return plan_single(AiTaskKind::edit, t.id, t.range, t.instruction, view, inputs);
        if constexpr (std::is_same_v<T, ai::AiTask::Ask>) return plan_ask(t, view, inputs);
        if constexpr (std::is_same_v<T, ai::AiTask::Codex>) return plan_codex(view, inputs);
      },
      task.value));
  std::sort(plan.sends.begin(), plan.sends.end());
  // unique removes only neighbouring repeats, so it needs the sort above.
  plan.sends.erase(std::unique(plan.sends.begin(), plan.sends.end()), plan.sends.end());
  // True when each request is for an id with a current memory. Ask and codex requests have empty
  // keys, so their plans are never fresh, nor is a plan without requests.
  plan.memory_fresh = !plan.requests.empty() && std::all_of(plan.requests.begin(), plan.requests.end(), [&](const auto& r) {
    return !r.key.empty() && inputs.current.contains(r.key);
  });
  plan.kind = task.kind();
  return plan;
}

namespace {
bool takes_think(AiTaskKind kind) {
  return kind == AiTaskKind::continuity || kind == AiTaskKind::feedback || kind == AiTaskKind::edit ||
         kind == AiTaskKind::ask;
}
}  // namespace

// Without a chosen level, or for a kind that takes none, the requests keep the level make_request
// gave them.
void apply_think(TaskPlan& plan, std::optional<ai::AiThink> think) {
  if (!think || !takes_think(plan.kind)) return;
  for (auto& r : plan.requests) r.prompt.think = static_cast<std::uint8_t>(static_cast<int>(*think) + 1);
}

std::uint8_t estimate_think(const TaskPlan& plan) {
  if (!plan.requests.empty()) return plan.requests.front().prompt.think;
  return takes_think(plan.kind) ? 1 : 0;
}

// Checks each request by itself, since each has its own context. The largest allowed answer counts
// too, and an exact fit passes; a plan without requests fits.
bool plan_fits(const TaskPlan& plan, std::uint32_t context_size) {
  return std::all_of(plan.requests.begin(), plan.requests.end(), [&](const TaskRequest& r) {
    return std::uint64_t{ai::prompt_tokens(r.prompt)} + r.prompt.max_output <= context_size;
  });
}

// Run this after apply_think if a level was chosen, so that the prompts measured are the ones to
// be sent.
ai::AiTaskEstimate estimate_plan(const TaskPlan& plan, const PlanFacts& facts) {
  ai::AiTaskEstimate e;
  e.kind = plan.kind;
  e.requests = static_cast<std::uint32_t>(plan.requests.size());
  for (const auto& r : plan.requests) e.input_tokens = ai::add_sat(e.input_tokens, ai::prompt_tokens(r.prompt));
  // Uses the expected answer length, while plan_fits uses the maximum. With 800 expected, 200 for
  // thinking and 3 requests, the output is 3000 tokens.
  std::uint32_t per = answer_tokens(plan.kind).expected + facts.thinking_reserve;  // u32 arithmetic
  e.output_tokens = per * e.requests;
  e.context = facts.context;
  e.fits = plan_fits(plan, facts.context) && !plan.edit_too_long;
  // Prices are per million tokens, so tokens times price gives millionths of a dollar. 12,000 in
  // at 3 and 3,000 out at 15 make 36,000 + 45,000 = 81,000, or 0.081 dollars. If either price is
  // unknown, no cost is given.
  if (facts.usd_in && facts.usd_out) {
    double micro = std::round(static_cast<double>(e.input_tokens) * *facts.usd_in +
                              static_cast<double>(e.output_tokens) * *facts.usd_out);
    e.cost_usd = micro / 1'000'000.0;
  }
  e.sends = plan.sends;
  e.words = plan.words;
  e.entries = plan.entries;
  e.lore = plan.lore;
  e.memory_needed = plan.memory_needed;
  e.memory_fresh = plan.memory_fresh;
  // Only one reason is reported, and the edit limit comes before the context size. A missing
  // memory is named last and does not clear `fits`.
  if (plan.edit_too_long) {
    e.reason = ai::AiEstimateReason::edit_too_long;
  } else if (!plan_fits(plan, facts.context)) {
    e.reason = ai::AiEstimateReason::too_long;
  } else if (plan.memory_needed) {
    e.reason = ai::AiEstimateReason::no_memory;
  }
  return e;
}

}  // namespace zazuv::tasks
