/*
 * Builds and looks after one memory record per scene: what the model said happens there, stored
 * under the scene's id. build classifies the scenes, sends the chosen ones to the model one by
 * one, turns each reply into a record through parse_reply and writes it before going on, so scenes
 * already done survive a stop. estimate uses the same classification and selection without calling
 * the model, which makes its scene count agree with a build of the same view. Writing and orphan
 * removal first check the folders for links. Names in replies become entry ids through a
 * NameResolver made once per build.
 */
#include "core/ai/tasks/memory_build.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/ids.hpp"
#include "base/json/parse.hpp"
#include "base/unicode.hpp"
#include "core/ai/memfile.hpp"
#include "core/ai/tasks/instructions.hpp"
#include "core/ai/place/place.hpp"
#include "core/project/records/codex_entry.hpp"

namespace zazuv::memory {
namespace {

// Limits for clip_summary in code points: the longest summary kept, and how far back it may look
// for a blank to cut at.
constexpr std::size_t kSummaryChars = 1000;
constexpr std::size_t kSummaryBackoff = 200;
// The ceiling a request asks for, while the next constant is the smaller figure an estimate
// assumes for each scene.
constexpr std::uint32_t kMemoryMaxOutput = 600;
constexpr std::uint32_t kExpectedOutput = 300;
constexpr std::uint32_t kFitMargin = 8000;
// A record without a known scene must be older than this before remove_orphans deletes it, which
// spares files written moments ago for a scene the view does not hold yet.
constexpr auto kOrphanAge = std::chrono::seconds(600);

std::string trim(std::string_view s) { return unicode::trim_white_space(s); }

// The first folder on the way to the scene files that is a link, or none.
// A link there leads out of the project (a project from elsewhere can hold
// one): nothing is written or removed through it.
Result<std::optional<std::filesystem::path>> linked_memory_folder(const FileAccess& files,
                                                                  const std::filesystem::path& root) {
  // Checked from the outermost folder inwards, so the path returned is the first link met. A check
  // that fails is passed on as an error and not taken for "no link".
  for (const std::filesystem::path& step : {root / ".zazuv", root / ".zazuv" / "ai", scenes_dir(root)}) {
    auto link = files.is_link(step);
    if (!link) return fail(error::io_at_path(step.string(), std::move(link).error()));
    if (*link) return std::optional<std::filesystem::path>(step);
  }
  return std::optional<std::filesystem::path>();
}

// Cuts at a word end where one is near. If character 1000 falls inside a word and the last blank
// is at 990, the text ends at 990. If the last blank is at 700, more than 200 back, it is cut at
// 1000 inside the word.
std::string clip_summary(std::string text) {
  std::u32string u = unicode::to_utf32(text);
  if (u.size() <= kSummaryChars) return text;
  std::size_t cut = kSummaryChars;
  if (!unicode::is_white_space(u[cut])) {
    std::size_t ws = std::u32string::npos;
    for (std::size_t i = cut; i-- > 0;) {
      if (unicode::is_white_space(u[i])) {
        ws = i;
        break;
      }
    }
    if (ws != std::u32string::npos && cut - ws <= kSummaryBackoff) cut = ws;
  }
  u.resize(cut);
  while (!u.empty() && unicode::is_white_space(u.back())) u.pop_back();
  return unicode::to_utf8(u);
}

// Each reference gets either an id or a name, not both, and repeats are dropped after resolving.
// "Maya" and an alias of the same entry therefore end as one reference, at the place of the first.
std::vector<AiMemoryRef> resolve_list(const NameResolver& resolver, const std::vector<std::string>& items) {
  std::vector<AiMemoryRef> out;
  for (const std::string& item : items) {
    Resolved r = resolve_name(resolver, item);
    AiMemoryRef ref;
    if (r.id) {
      ref.id = r.id;
    } else {
      ref.name = r.text;
    }
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const AiMemoryRef& o) { return o.id == ref.id && o.name == ref.name; });
    if (!seen) out.push_back(std::move(ref));
  }
  return out;
}

// Two lists parallel to view.documents: index i in both belongs to document i, which status_of,
// build and estimate rely on.
struct Classified {
  std::vector<SceneState> states;                    // per view document
  std::vector<std::optional<SceneMemory>> records;  // per view document
};

Classified classify(const FileAccess& files, const std::filesystem::path& root, const ai::ProjectView& view) {
  Classified c;
  c.states.reserve(view.documents.size());
  for (const auto& doc : view.documents) {
    auto record = load_scene_memory(files, root, doc.id);
    // The state is worked out before the record is moved away on the next line. A record that did
    // not load is passed as null.
    c.states.push_back(scene_state(record ? &*record : nullptr, doc.title, doc.body));
    c.records.push_back(std::move(record));
  }
  return c;
}

// Unless the scope is `all`, only stale and missing scenes are taken. A `changed` scene still
// counts as built and keeps its record.
bool selected(SceneState s, ai::AiMemoryScope scope) {
  return scope == ai::AiMemoryScope::all || s == SceneState::stale || s == SceneState::missing;
}

ai::AiMemoryStatus status_of(const ai::ProjectView& view, const Classified& c) {
  ai::AiMemoryStatus st;
  st.scenes = static_cast<std::uint32_t>(view.documents.size());
  std::optional<stats::LocalTime> latest;
  for (std::size_t i = 0; i < c.states.size(); ++i) {
    switch (c.states[i]) {
      case SceneState::fresh: ++st.built; break;
      // A changed scene counts under both built and changed, so built, stale and missing together
      // give the number of scenes.
      case SceneState::changed: ++st.built; ++st.changed; break;
      case SceneState::stale: ++st.stale; break;
      case SceneState::missing: ++st.missing; break;
    }
    const auto& r = c.records[i];
    if (!r) continue;
    // The model and time shown come from the newest record of any state, stale ones included.
    // Records whose time does not parse are passed over.
    auto t = stats::parse_rfc3339(r->built);
    if (!t) continue;
    // On equal times the later scene in view order wins.
    if (!latest || *t >= *latest) {
      latest = t;
      st.model = ai::AiModelRef{r->provider, r->model};
      st.built_at = r->built;
    }
  }
  return st;
}

// Prices are per million tokens. With 20,000 tokens in at 3 dollars and 3,000 out at 15, the sum
// is 105,000 / 1,000,000 = 0.105 dollars. The result is rounded to a millionth, and one unknown
// price makes the whole cost unknown rather than zero.
std::optional<double> cost_of(std::uint32_t in, std::uint32_t out, const std::optional<double>& usd_in,
                              const std::optional<double>& usd_out) {
  if (!usd_in || !usd_out) return std::nullopt;
  double dollars = (static_cast<double>(in) * *usd_in + static_cast<double>(out) * *usd_out) / 1'000'000.0;
  return std::round(dollars * 1'000'000.0) / 1'000'000.0;
}

// Size of the whole book with its entries, for the `fits` answer of the estimate. It uses
// saturating sums, so a huge project stays at the top of the range instead of wrapping round to a
// small number.
std::uint32_t view_tokens(const ai::ProjectView& view) {
  std::uint32_t t = 0;
  if (view.logline) t = ai::add_sat(t, ai::estimate_tokens(*view.logline));
  if (view.synopsis) t = ai::add_sat(t, ai::estimate_tokens(*view.synopsis));
  for (const auto& d : view.documents) {
    t = ai::add_sat(t, ai::estimate_tokens(d.title));
    t = ai::add_sat(t, ai::estimate_tokens(d.body));
  }
  for (const auto& e : view.entries) {
    t = ai::add_sat(t, ai::estimate_tokens(e.title));
    if (e.summary) t = ai::add_sat(t, ai::estimate_tokens(*e.summary));
    t = ai::add_sat(t, ai::estimate_tokens(e.body));
    for (const auto& a : e.aliases) t = ai::add_sat(t, ai::estimate_tokens(a));
  }
  return t;
}

CoreError file_error(const std::filesystem::path& path, IoError io) {
  return error::busy_or_io(path.string(), path.string(), std::move(io));
}

// A link as a link, a file, or a folder with everything in it.
Result<void> remove_entry(const FileAccess& files, const std::filesystem::path& p, int depth) {
  // The link test comes first so that a linked folder is removed as a link, and what it points to
  // is not walked.
  auto link = files.is_link(p);
  if (!link) return fail(file_error(p, link.error()));
  IoResult<void> r;
  if (*link) {
    r = files.remove_link(p);
  } else {
    auto info = files.entry_info(p);
    if (!info) return fail(file_error(p, info.error()));
    if (*info && info->value().is_dir && depth < 64) {
      auto listing = files.list_kinds(p);
      if (!listing) return fail(file_error(p, listing.error()));
      for (const DirEntry& child : *listing) TRY(remove_entry(files, p / child.name, depth + 1));
      r = files.remove_dir(p);
    } else {
      r = files.remove_file(p);
    }
  }
  if (!r) return fail(file_error(p, r.error()));
  return {};
}

}  // namespace

std::string normalize_name(std::string_view text) { return unicode::to_lower(unicode::nfc(trim(text))); }

// Sorting by id makes the result independent of the view's order. try_emplace keeps the first
// owner of a name, so when two entries share one, the lower id wins, even if it is an alias there
// and the title of the other.
NameResolver build_resolver(const std::vector<ai::ViewEntry>& entries) {
  std::vector<const ai::ViewEntry*> sorted;
  for (const auto& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  NameResolver r;
  for (const auto* e : sorted) {
    r.ids.insert(e->id);
    r.by_name.try_emplace(normalize_name(e->title), e->id);
    for (const auto& alias : e->aliases) r.by_name.try_emplace(normalize_name(alias), e->id);
  }
  return r;
}

Resolved resolve_name(const NameResolver& resolver, std::string_view text) {
  Resolved out{std::nullopt, trim(text)};
  // An exact id is tried before any name and must match letter for letter. Names are compared
  // after trimming, composing and lowercasing. With no match the trimmed text is kept, so the
  // caller can store it as a plain name.
  if (resolver.ids.contains(out.text)) {
    out.id = out.text;
  } else if (auto it = resolver.by_name.find(normalize_name(out.text)); it != resolver.by_name.end()) {
    out.id = it->second;
  }
  return out;
}

// Numbers at or above kKindCustom all map to the custom kind, which keeps the cast within the
// values the enum is used for.
std::string kind_word(const ai::ViewEntry& entry) {
  CodexKind kind = entry.kind < ai::kKindCustom ? static_cast<CodexKind>(entry.kind) : CodexKind::custom;
  return codex::kind_label(kind, entry.custom_kind);
}

// One tab-separated line per entry in the column order the memory instructions announce. Sorted by
// id, the block comes out the same whatever order the view lists its entries in. No entries gives
// no context at all, not an empty one.
std::optional<std::string> entries_context(const std::vector<ai::ViewEntry>& entries) {
  if (entries.empty()) return std::nullopt;
  std::vector<const ai::ViewEntry*> sorted;
  for (const auto& e : entries) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  std::string out;
  for (const auto* e : sorted)
    out += fmt::format("{}\t{}\t{}\t{}\n", e->id, kind_word(*e), e->title, fmt::join(e->aliases, "; "));
  return out;
}

// The model gets the visible text of the body, while parse_reply hashes the body itself.
std::string scene_text(const ai::ViewDocument& doc) {
  return fmt::format("Scene id: {}\nTitle: {}\n\n{}", doc.id, doc.title, place::visible_text_all(doc.body));
}

std::string format_count_line(std::string_view a, std::uint32_t count, std::string_view b) {
  return fmt::format("{}\t{}\t{}\n", a, count, b);
}

std::vector<ai::AiSend> sends(const ai::ProjectView& view) {
  std::vector<ai::AiSend> s = {ai::AiSend::scene_titles, ai::AiSend::scene_text, ai::AiSend::codex_entries};
  if (view::has_lore(view)) s.push_back(ai::AiSend::lore_entries);
  return s;
}

// Accepts a lone string where a list was asked for, so "who": "Maya" is read as one name. Blank
// strings and values of other types are skipped without rejecting the reply.
std::vector<std::string> string_list_of(const json::Value* value) {
  std::vector<std::string> out;
  auto take = [&](const json::Value& v) {
    if (!v.is_string()) return;
    std::string t = trim(v.as_string());
    if (!t.empty()) out.push_back(std::move(t));
  };
  if (!value) return out;
  if (value->is_string()) {
    take(*value);
  } else if (value->is_array()) {
    for (const auto& v : value->as_array()) take(v);
  }
  return out;
}

std::optional<SceneMemory> parse_reply(const ai::ModelAnswer& answer, const ReplyContext& ctx) {
  std::string_view text = answer.text;
  // Taking the text from the first opening brace to the last closing one lets a reply with a code
  // fence or a sentence around its object still parse.
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto value = json::parse(text.substr(open, close - open + 1));
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* summary = value->find("summary");
  std::string sum = summary && summary->is_string() ? clip_summary(trim(summary->as_string())) : std::string();
  // A record needs a summary. The other fields may be missing or of the wrong type, and are then
  // left empty.
  if (sum.empty()) return std::nullopt;

  SceneMemory m;
  m.v = 1;
  m.id = ctx.doc.id;
  // Hash and fingerprint are taken from the title and body the scene was read with, so a later
  // scene_state can compare the record with the scene as it is then.
  m.hash = content_hash(ctx.doc.title, ctx.doc.body);
  m.provider = ctx.provider;
  m.model = std::string(ctx.model);
  m.built = ctx.built;
  m.summary = std::move(sum);
  m.who = resolve_list(ctx.resolver, string_list_of(value->find("who")));
  m.where = resolve_list(ctx.resolver, string_list_of(value->find("where")));
  if (const json::Value* when = value->find("when"); when && when->is_string()) {
    std::string w = trim(when->as_string());
    if (!w.empty()) m.when = std::move(w);
  }
  m.changes = string_list_of(value->find("changes"));
  // The set joins the entries the scene mentions with those the reply resolved to, giving sorted
  // ids without repeats.
  std::set<std::string> entries(ctx.doc.mentioned_entries.begin(), ctx.doc.mentioned_entries.end());
  for (const auto* list : {&m.who, &m.where})
    for (const auto& ref : *list)
      if (ref.id) entries.insert(*ref.id);
  m.entries.assign(entries.begin(), entries.end());
  m.tokens = {answer.input_tokens, answer.output_tokens, answer.cached_tokens};
  m.shape = memfile::fingerprint(ctx.doc.title, ctx.doc.body);
  return m;
}

CurrentMemories collect_current_memories(const FileAccess& files, const std::filesystem::path& root,
                                         const ai::ProjectView& view) {
  CurrentMemories out;
  for (const auto& doc : view.documents) {
    auto record = load_scene_memory(files, root, doc.id);
    if (!record) continue;
    // The copy into `current` has to come before the move into `all`. `all` holds every record
    // that loaded, and `current` the part that still matches its scene.
    if (is_current(scene_state(&*record, doc.title, doc.body))) out.current.emplace(doc.id, *record);
    out.all.emplace(doc.id, std::move(*record));
  }
  return out;
}

ai::AiMemoryStatus status(const FileAccess& files, const std::filesystem::path& root, const ai::ProjectView& view) {
  return status_of(view, classify(files, root, view));
}

ai::AiMemoryBuilt stopped_before_start(const FileAccess& files, const std::filesystem::path& root,
                                       const ai::ProjectView& view, ai::AiFailureKind kind) {
  ai::AiMemoryBuilt b;
  b.stopped = kind;
  b.status = status(files, root, view);
  return b;
}

// Failures fall into three groups: a bad reply or an ordinary model error marks one scene as
// failed and goes on, a stop failure or cancel ends the loop but still reports, and a file error
// returns at once without a report.
Result<ai::AiMemoryBuilt> build(const FileAccess& files, const std::filesystem::path& root,
                                const ai::ProjectView& view, const ai::AiModelRef& model,
                                const ai::ModelCall& call, ai::AiMemoryScope scope, const MemoryJob& job) {
  Classified c = classify(files, root, view);
  ai::AiMemoryBuilt out;
  std::vector<const ai::ViewDocument*> chosen;
  for (std::size_t i = 0; i < view.documents.size(); ++i) {
    if (selected(c.states[i], scope)) {
      chosen.push_back(&view.documents[i]);
    } else {
      // Counts all scenes not chosen, so with the narrower scope this includes changed ones.
      ++out.fresh;
    }
  }
  const auto total = static_cast<std::uint32_t>(chosen.size());
  std::optional<std::string> context = entries_context(view.entries);
  NameResolver resolver = build_resolver(view.entries);
  ai::log_line(fmt::format("memory build: {} scenes", total));

  auto progress = [&](std::uint32_t done, std::optional<std::string> id) {
    if (job.progress) job.progress(ai::AiMemoryProgress{job.job, done, total, std::move(id)});
  };
  std::uint32_t done = 0;
  const std::filesystem::path dir = scenes_dir(root);
  for (const ai::ViewDocument* doc : chosen) {
    if (ai::is_set(job.cancel)) {
      out.cancelled = true;
      break;
    }
    progress(done, doc->id);
    // The id names the record's file: one that is no plain id is never
    // written (nor sent).
    if (!ids::is_valid_id(doc->id)) {
      out.failed.push_back({doc->id, ai::AiFailureKind::bad_response});
      ++done;
      continue;
    }
    ai::ModelPrompt prompt{model.model, std::string(memory_instructions()), scene_text(*doc), context,
                           kMemoryMaxOutput, 0};
    ai::ModelResult answer = call(prompt, job.cancel);
    if (!answer) {
      ai::AiFailureKind kind = answer.error().kind;
      if (kind == ai::AiFailureKind::cancelled) {
        out.cancelled = true;
        break;
      }
      if (ai::is_stop_failure(kind)) {
        out.stopped = kind;
        break;
      }
      out.failed.push_back({doc->id, kind});
      ++done;
      continue;
    }
    // Tokens are added before the reply is parsed, because a reply that turns out unusable has
    // been used up all the same.
    out.input_tokens = ai::add_sat(out.input_tokens, answer->input_tokens);
    out.output_tokens = ai::add_sat(out.output_tokens, answer->output_tokens);
    out.cached_tokens = ai::add_sat(out.cached_tokens, answer->cached_tokens);
    std::string built = stats::to_rfc3339(job.clock ? job.clock->now() : stats::now_local());
    auto record = parse_reply(*answer, ReplyContext{*doc, resolver, model.provider, model.model, std::move(built)});
    if (!record) {
      out.failed.push_back({doc->id, ai::AiFailureKind::bad_response});
      ++done;
      continue;
    }
    // Looked up again for each record, and before create_dir_all, since the folders may have
    // changed while the model was answering.
    if (auto linked = TRY(linked_memory_folder(files, root))) {
      return fail(error::io_at_path(linked->string(), IoError::other("a link leads out of the project")));
    }
    if (auto made = files.create_dir_all(dir); !made) return fail(error::io_at_path(dir.string(), made.error()));
    TRY(files.write_atomic(scene_file(root, doc->id), write_scene_memory(*record)));
    ++out.built;
    ++done;
  }
  progress(done, std::nullopt);

  if (!view.view_complete) {
    ai::log_line("memory build: the project view was incomplete; no memory file removed");
  } else if (auto known = job.known_now ? job.known_now() : std::nullopt; !known) {
    ai::log_line("memory build: the project view is incomplete; no memory file removed");
  } else {
    remove_orphans(files, root, view, *known);
  }
  ai::log_line(fmt::format("memory build: {} built, {} failed, stopped {}, cancelled {}", out.built,
                           out.failed.size(), out.stopped ? json::enum_text(*out.stopped) : "none",
                           out.cancelled));
  out.status = status(files, root, view);
  return out;
}

void remove_orphans(const FileAccess& files, const std::filesystem::path& root, const ai::ProjectView& view,
                    const std::set<std::string>& known) {
  const std::filesystem::path dir = scenes_dir(root);
  auto linked = linked_memory_folder(files, root);
  // A failed link check ends the removal just as a link does.
  if (!linked || *linked) {
    ai::log_line("memory build: the memory folder is a link; no memory file removed");
    return;
  }
  auto listing = files.list_dir(dir);
  if (!listing) return;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const DirEntry& entry : *listing) {
    std::string_view name = entry.name;
    if (!name.ends_with(".json")) continue;
    std::string_view id = name.substr(0, name.size() - 5);
    if (!ids::is_valid_id(id) || view.known_ids.contains(std::string(id)) || known.contains(std::string(id)))
      continue;
    if (!entry.is_file || !entry.modified) continue;
    // A time in the future gives no usable age, so such a file is kept. A file of exactly 600
    // seconds is kept too.
    if (*entry.modified > now || now - *entry.modified <= kOrphanAge) continue;
    if (auto removed = files.remove_file(dir / entry.name); removed) {
      ai::log_line("memory build: removed an orphan memory file");
    } else {
      ai::log_line(fmt::format("memory build: orphan not removed: {}", io_kind_name(removed.error().kind)));
    }
  }
}

ai::AiMemoryEstimate estimate(const FileAccess& files, const std::filesystem::path& root,
                              const ai::ProjectView& view, const ai::AiModelRef& model, ai::AiMemoryScope scope,
                              const ModelFacts& facts) {
  Classified c = classify(files, root, view);
  ai::AiMemoryEstimate e;
  e.model = model;
  e.scope = scope;
  std::uint32_t fixed = ai::estimate_tokens(memory_instructions());
  if (auto ctx = entries_context(view.entries)) fixed = ai::add_sat(fixed, ai::estimate_tokens(*ctx));
  for (std::size_t i = 0; i < view.documents.size(); ++i) {
    if (!selected(c.states[i], scope)) {
      ++e.fresh;
      continue;
    }
    ++e.scenes;
    // Instructions and entries are sent again with every scene. With 2,000 fixed tokens and ten
    // scenes of 1,500, the input is 35,000.
    e.input_tokens = ai::add_sat(e.input_tokens, fixed);
    e.input_tokens = ai::add_sat(e.input_tokens, ai::estimate_tokens(scene_text(view.documents[i])));
  }
  // Multiplied in 64 bits and then clamped by add_sat, so a large thinking reserve cannot wrap the
  // product.
  e.output_tokens = ai::add_sat(0, std::uint64_t{e.scenes} * (kExpectedOutput + std::uint64_t{facts.thinking_reserve}));
  e.book_tokens = view_tokens(view);
  e.context = facts.context;
  // Leaves room for 8,000 tokens beside the book: a book of 120,000 fits a context of 128,000, and
  // one token more does not.
  e.fits = std::uint64_t{e.book_tokens} + kFitMargin <= e.context;
  e.cost_usd = cost_of(e.input_tokens, e.output_tokens, facts.usd_in, facts.usd_out);
  e.cloud = facts.cloud;
  e.consent_needed = facts.consent_needed;
  e.sends = sends(view);
  return e;
}

Result<void> clear(const FileAccess& files, const std::filesystem::path& root) {
  const std::filesystem::path dir = root / ".zazuv" / "ai";
  auto link = files.is_link(dir);
  if (!link) return fail(file_error(dir, link.error()));
  // When the folder itself is a link, the link goes and its target is left alone.
  if (*link) {
    if (auto r = files.remove_link(dir); !r) return fail(file_error(dir, r.error()));
    return {};
  }
  auto info = files.entry_info(dir);
  if (!info) return fail(file_error(dir, info.error()));
  if (!*info) return {};
  auto listing = files.list_kinds(dir);
  if (!listing) return fail(file_error(dir, listing.error()));
  bool kept = false;
  for (const DirEntry& entry : *listing) {
    if (entry.is_file && entry.name == "codex-dismissed.json") {
      // The dismissed names are the writer's own choices and cannot be built again, so the file
      // stays, and the folder has to stay with it.
      kept = true;
      continue;
    }
    TRY(remove_entry(files, dir / entry.name, 0));
  }
  if (!kept) {
    if (auto r = files.remove_dir(dir); !r) return fail(file_error(dir, r.error()));
  }
  return {};
}

}  // namespace zazuv::memory
