#include "core/diff/diff.hpp"

#include <unordered_map>

#include "core/diff/myers.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"

namespace zazuv::diff {
namespace {

using Tokens = std::vector<std::string_view>;

// Token texts as small numbers, equal texts the same number, so that the
// comparison works on integers.
struct Numbered {
  std::vector<std::uint32_t> old_ids;
  std::vector<std::uint32_t> new_ids;
};

Numbered number_tokens(const Tokens& old_tokens, const Tokens& new_tokens) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_tokens.size() / 2 + 16);
  auto id_of = [&ids](std::string_view t) {
    return ids.try_emplace(t, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  Numbered out;
  out.old_ids.reserve(old_tokens.size());
  out.new_ids.reserve(new_tokens.size());
  for (const auto t : old_tokens) out.old_ids.push_back(id_of(t));
  for (const auto t : new_tokens) out.new_ids.push_back(id_of(t));
  return out;
}

enum class EntryKind : std::uint8_t { equal, del, ins };

// One token's fate: `old_index` for equal and del, `new_index` for equal and
// ins.
struct Entry {
  EntryKind kind;
  std::size_t old_index;
  std::size_t new_index;
};

std::vector<Entry> expand(const ChangeMarks& marks) {
  const std::size_t n = marks.old_changed.size();
  const std::size_t m = marks.new_changed.size();
  std::vector<Entry> entries;
  entries.reserve(n + m);
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    while (i < n && marks.old_changed[i] != 0) entries.push_back({EntryKind::del, i++, 0});
    while (j < m && marks.new_changed[j] != 0) entries.push_back({EntryKind::ins, 0, j++});
    if (i < n && j < m) entries.push_back({EntryKind::equal, i++, j++});
  }
  return entries;
}

std::string_view token_of(const Entry& e, const Tokens& old_tokens, const Tokens& new_tokens) {
  return e.kind == EntryKind::ins ? new_tokens[e.new_index] : old_tokens[e.old_index];
}

// Moves a pure run of deletions (or insertions) [s, e) one token later while
// its first token reads the same as the equal token after it.
void slide_run(std::vector<Entry>& entries, std::size_t s, std::size_t e, const Tokens& old_tokens,
               const Tokens& new_tokens) {
  const EntryKind kind = entries[s].kind;
  while (e < entries.size() && entries[e].kind == EntryKind::equal &&
         token_of(entries[s], old_tokens, new_tokens) == old_tokens[entries[e].old_index]) {
    const Entry following = entries[e];
    const Entry first = entries[s];
    entries[s] = kind == EntryKind::del ? Entry{EntryKind::equal, first.old_index, following.new_index}
                                        : Entry{EntryKind::equal, following.old_index, first.new_index};
    for (std::size_t t = s + 1; t <= e; ++t) {
      const std::size_t step = t - s;
      entries[t] = kind == EntryKind::del ? Entry{EntryKind::del, first.old_index + step, 0}
                                          : Entry{EntryKind::ins, 0, first.new_index + step};
    }
    ++s;
    ++e;
  }
}

void slide_changes(std::vector<Entry>& entries, const Tokens& old_tokens, const Tokens& new_tokens) {
  std::size_t s = 0;
  while (s < entries.size()) {
    if (entries[s].kind == EntryKind::equal) {
      ++s;
      continue;
    }
    std::size_t e = s;
    bool pure = true;
    while (e < entries.size() && entries[e].kind != EntryKind::equal) {
      pure = pure && entries[e].kind == entries[s].kind;
      ++e;
    }
    if (pure) slide_run(entries, s, e, old_tokens, new_tokens);
    // A slid run stays where it ended; scanning goes on after it.
    while (e < entries.size() && entries[e].kind != EntryKind::equal) ++e;
    s = e;
  }
}

bool all_white(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    const text::Decoded d = text::decode_at(token, i);
    if (!text::is_white_space(d.cp)) return false;
    i += d.len;
  }
  return true;
}

// Equal runs of blanks alone between two changes become part of the change.
std::vector<Entry> fold_blank_gaps(const std::vector<Entry>& entries, const Tokens& old_tokens) {
  std::vector<Entry> out;
  out.reserve(entries.size());
  std::size_t s = 0;
  while (s < entries.size()) {
    if (entries[s].kind != EntryKind::equal) {
      out.push_back(entries[s++]);
      continue;
    }
    std::size_t e = s;
    bool blank = true;
    while (e < entries.size() && entries[e].kind == EntryKind::equal) {
      blank = blank && all_white(old_tokens[entries[e].old_index]);
      ++e;
    }
    const bool inner = s > 0 && e < entries.size();
    for (std::size_t t = s; t < e; ++t) {
      if (inner && blank) {
        out.push_back({EntryKind::del, entries[t].old_index, 0});
        out.push_back({EntryKind::ins, 0, entries[t].new_index});
      } else {
        out.push_back(entries[t]);
      }
    }
    s = e;
  }
  return out;
}

std::vector<DiffOp> build_ops(const std::vector<Entry>& entries, const Tokens& old_tokens, const Tokens& new_tokens) {
  std::vector<DiffOp> ops;
  std::size_t s = 0;
  while (s < entries.size()) {
    if (entries[s].kind == EntryKind::equal) {
      if (ops.empty() || ops.back().kind != DiffOpKind::equal) ops.push_back({DiffOpKind::equal, {}});
      ops.back().text.append(old_tokens[entries[s].old_index]);
      ++s;
      continue;
    }
    DiffOp deleted{DiffOpKind::delete_, {}};
    DiffOp inserted{DiffOpKind::insert, {}};
    for (; s < entries.size() && entries[s].kind != EntryKind::equal; ++s) {
      if (entries[s].kind == EntryKind::del) {
        deleted.text.append(old_tokens[entries[s].old_index]);
      } else {
        inserted.text.append(new_tokens[entries[s].new_index]);
      }
    }
    if (!deleted.text.empty()) ops.push_back(std::move(deleted));
    if (!inserted.text.empty()) ops.push_back(std::move(inserted));
  }
  return ops;
}

void add(Counts& total, const Counts& more) {
  total.words += more.words;
  total.chars += more.chars;
}

}  // namespace

std::vector<DiffOp> diff_ops(std::string_view old_text, std::string_view new_text, DiffGranularity granularity) {
  const Tokens old_tokens = tokenize(old_text, granularity);
  const Tokens new_tokens = tokenize(new_text, granularity);
  const Numbered numbered = number_tokens(old_tokens, new_tokens);
  std::vector<Entry> entries = expand(myers_marks(numbered.old_ids, numbered.new_ids));
  slide_changes(entries, old_tokens, new_tokens);
  return build_ops(fold_blank_gaps(entries, old_tokens), old_tokens, new_tokens);
}

Diff diff_with_counts(std::string_view old_text, std::string_view new_text, DiffGranularity granularity) {
  Diff diff;
  diff.ops = diff_ops(old_text, new_text, granularity);
  for (const DiffOp& op : diff.ops) {
    if (op.kind == DiffOpKind::insert) add(diff.inserted, counts::count_text(op.text));
    if (op.kind == DiffOpKind::delete_) add(diff.deleted, counts::count_text(op.text));
  }
  return diff;
}

}  // namespace zazuv::diff
