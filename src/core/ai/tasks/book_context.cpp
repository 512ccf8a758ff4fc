/*
 * Builds the text about a book that goes into a prompt, within a token budget. When the whole book
 * fits, it is used as it stands. Otherwise book_context spends the budget in a fixed order: title
 * block, entry lines, scene summaries, then full scenes ranked against the question, leaving out
 * whatever no longer fits. Scene numbers are known only once the choice is made, so chosen scenes
 * are first kept as marks and written out in a second pass.
 */
#include "core/ai/tasks/book_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <variant>

#include "base/unicode.hpp"
#include "core/ai/retrieve.hpp"
#include "core/ai/tasks/ai_types.hpp"
#include "core/ai/tasks/memory_build.hpp"
#include "core/ai/place/place.hpp"

namespace zazuv::context {
namespace {

std::string head(const ai::ProjectView& view) {
  std::string out = fmt::format("# {}\n\n", view.title);
  if (view.logline) out += fmt::format("Logline: {}\n", *view.logline);
  if (view.synopsis) out += fmt::format("Synopsis: {}\n", *view.synopsis);
  out += "\n";
  return out;
}

std::string entry_full(const ai::ViewEntry& e) {
  std::string out = fmt::format("## {} ({}, {})\n", e.title, memory::kind_word(e), e.id);
  if (!e.aliases.empty()) out += fmt::format("Aliases: {}\n", fmt::join(e.aliases, "; "));
  if (e.summary) out += fmt::format("{}\n", *e.summary);
  // Trimmed before the test, so a body of nothing but blanks adds no empty paragraph.
  std::string body = unicode::trim_white_space(place::visible_text_all(e.body));
  if (!body.empty()) out += fmt::format("\n{}\n", body);
  out += "\n";
  return out;
}

std::string entry_line(const ai::ViewEntry& e) {
  if (!e.summary) return fmt::format("- {} ({})\n", e.title, memory::kind_word(e));
  return fmt::format("- {} ({}): {}\n", e.title, memory::kind_word(e), *e.summary);
}

std::string scene_section(std::string_view key, const ai::ViewDocument& d) {
  return fmt::format("## Scene {}: {} ({})\n\n{}\n\n", key, d.title, d.id,
                     unicode::trim_white_space(place::visible_text_all(d.body)));
}

std::string summary_line(std::string_view key, const ai::ViewDocument& d, const SceneMemory& m) {
  return fmt::format("- {} {}: {}\n", key, d.title, m.summary);
}

// Stands for a scene whose key is still open; `doc` is its index in view.documents. The two marks
// are separate types so that the variant can tell a summary from a full scene.
struct SummaryMark {
  std::size_t doc;
};
struct FullMark {
  std::size_t doc;
};
using Part = std::variant<std::string, SummaryMark, FullMark>;

}  // namespace

// Charges the account only when the text fits. A refusal leaves it unchanged, so a shorter text
// may still get in afterwards. The 64-bit sum cannot wrap past the limit.
bool try_add_tokens(TokenAccount& account, std::string_view text) {
  std::uint64_t total = std::uint64_t{account.used} + ai::estimate_tokens(text);
  if (total > account.limit) return false;
  account.used = static_cast<std::uint32_t>(total);
  return true;
}

std::string full_book(const ai::ProjectView& view) {
  std::string out = head(view);
  for (const auto& e : view.entries) out += entry_full(e);
  for (std::size_t i = 0; i < view.documents.size(); ++i)
    out += scene_section(fmt::format("S{}", i + 1), view.documents[i]);
  return out;
}

BookContext book_context(const ai::ProjectView& view, const std::map<std::string, SceneMemory>& current,
                         std::uint32_t budget, std::string_view question) {
  BookContext out;
  {
    std::string whole = full_book(view);
    std::uint32_t tokens = ai::estimate_tokens(whole);
    if (tokens <= budget) {
      out.text = std::move(whole);
      for (const auto& d : view.documents) out.docs.push_back(d.id);
      // full_book numbers scenes by position, so S1 is keys[0], S2 is keys[1] and so on.
      out.keys = out.docs;
      out.tokens = tokens;
      out.complete = true;
      return out;
    }
  }

  std::size_t count = std::max<std::size_t>(view.documents.size(), 1);
  // Charges scenes with a key at least as long as the one they finally get: 12 scenes are charged
  // as "S99", and 100 as "S999". The real key then cannot push the text over the budget.
  const std::string widest = "S" + std::string(std::to_string(count).size(), '9');
  TokenAccount account{0, budget};
  std::vector<Part> parts;
  // Adds finished text if it fits, and tells the caller whether it did.
  auto plain = [&](std::string text) {
    if (!try_add_tokens(account, text)) return false;
    parts.emplace_back(std::move(text));
    return true;
  };

  plain(head(view));
  // The heading is charged first, and without room for it the section is skipped. An entry line
  // that does not fit is passed over, and the ones after it are still tried.
  if (!view.entries.empty() && plain("## Entries\n")) {
    for (const auto& e : view.entries) plain(entry_line(e));
    plain("\n");
  }
  if (plain("## Scene summaries\n")) {
    for (std::size_t i = 0; i < view.documents.size(); ++i) {
      auto m = current.find(view.documents[i].id);
      // A scene without a current memory has no summary to show, but its full text can still be
      // chosen below.
      if (m == current.end()) continue;
      if (try_add_tokens(account, summary_line(widest, view.documents[i], m->second)))
        parts.emplace_back(SummaryMark{i});
    }
    plain("\n");
  }

  // The keys are views into the ids held by `view`, so they last as long as it does. If an id
  // repeats, the first scene keeps it.
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < view.documents.size(); ++i) position.try_emplace(view.documents[i].id, i);
  std::vector<SceneMemory> memories;
  for (const auto& d : view.documents)
    if (auto m = current.find(d.id); m != current.end()) memories.push_back(m->second);
  retrieve::PassageIndex index = retrieve::build_index(view, memories);
  const retrieve::PassageKind kinds[] = {retrieve::PassageKind::scene, retrieve::PassageKind::memory};
  std::vector<bool> met(view.documents.size(), false);
  // Scenes and memories are ranked together, and the limit leaves room for a hit on each of them.
  for (const auto& hit : retrieve::rank(index, question, kinds, view.documents.size() + memories.size())) {
    auto p = position.find(hit.id);
    if (p == position.end() || met[p->second]) continue;
    // Marked before the budget test, so a scene that comes up again is neither charged twice nor
    // tried again.
    met[p->second] = true;
    if (try_add_tokens(account, scene_section(widest, view.documents[p->second]))) {
      parts.emplace_back(FullMark{p->second});
      // Lists only scenes given in full, best match first, while `keys` also covers those shown by
      // summary alone.
      out.docs.push_back(view.documents[p->second].id);
    }
  }

  // Numbers the shown scenes in book order without gaps: if only the first, third and sixth
  // appear, they become S1, S2 and S3, and keys holds their ids in that order. A scene with both a
  // summary and its full text has one key for both.
  std::vector<bool> keyed(view.documents.size(), false);
  for (const Part& part : parts) {
    if (auto* s = std::get_if<SummaryMark>(&part)) keyed[s->doc] = true;
    if (auto* f = std::get_if<FullMark>(&part)) keyed[f->doc] = true;
  }
  std::vector<std::size_t> key_of(view.documents.size(), 0);
  for (std::size_t i = 0; i < view.documents.size(); ++i) {
    if (!keyed[i]) continue;
    out.keys.push_back(view.documents[i].id);
    key_of[i] = out.keys.size();
  }
  for (const Part& part : parts) {
    if (auto* t = std::get_if<std::string>(&part)) {
      out.text += *t;
    } else if (auto* s = std::get_if<SummaryMark>(&part)) {
      const auto& d = view.documents[s->doc];
      // at() finds the memory, since a summary mark is made only after a successful lookup in
      // `current`.
      out.text += summary_line(fmt::format("S{}", key_of[s->doc]), d, current.at(d.id));
    } else if (auto* f = std::get_if<FullMark>(&part)) {
      out.text += scene_section(fmt::format("S{}", key_of[f->doc]), view.documents[f->doc]);
    }
  }
  // Counted afresh on the joined text, as the account holds the sum of separately rounded pieces
  // with the widest keys.
  out.tokens = ai::estimate_tokens(out.text);
  return out;
}

}  // namespace zazuv::context
