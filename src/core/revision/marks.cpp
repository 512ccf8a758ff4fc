/*
 * Works out which parts of a document's text are new since each revision round. marks_of_doc
 * collects the document's baseline from each round under the store lock, then compute_marks
 * compares the body with them after the lock is released. Both sides are first prepared: comments
 * and highlight markers are taken out and the text is split into paragraphs. Paragraphs are
 * compared as wholes, and only changed groups are compared by character. The result is one round
 * number per prepared byte, which is finally turned into ranges in the original body.
 */
#include "core/revision/marks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "base/unicode.hpp"
#include "core/diff/diff.hpp"
#include "core/diff/myers.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"
#include "core/revision/rounds.hpp"
#include "core/text/critic.hpp"

namespace zazuv::revision {

namespace {

bool is_blank_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// Spans leave out the line break that ends a paragraph, but keep those inside it. "a\nb\r\n\nc"
// gives 0 to 3 and 6 to 7; the blank line only closes the first.
std::vector<Span> paragraphs_of(std::string_view text) {
  std::vector<Span> out;
  bool open = false;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t nl = text.find('\n', at);
    std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t content_end = line_end;
    if (content_end > at && text[content_end - 1] == '\r') --content_end;
    if (is_blank_line(text.substr(at, line_end - at))) {
      open = false;
    } else if (open) {
      out.back().end = content_end;
    } else {
      out.push_back({at, content_end});
      open = true;
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

// Comments go whole and highlights lose their markers, each removal noted.
void strip_comments_and_highlights(std::string_view text, PreparedText& out) {
  std::size_t copied = 0;
  // Each cut pairs a prepared offset with the source offset where copying resumes. In
  // "ab{>>x<<}cd" it is 2 and 9. Marks have to come in ascending order without overlap, or from -
  // copied would underflow.
  auto skip = [&](std::size_t from, std::size_t to) {
    out.text.append(text.substr(copied, from - copied));
    copied = to;
    out.cuts.push_back({out.text.size(), to});
  };
  for (const CriticMark& mark : critic::scan_marks(text)) {
    if (mark.kind == CriticKind::comment) {
      skip(mark.start, mark.end);
    } else if (mark.kind == CriticKind::highlight) {
      skip(mark.start, mark.content_start);
      skip(mark.content_end, mark.end);
    }
  }
  out.text.append(text.substr(copied));
}

// The view points into p.text, so p has to outlive it.
std::string_view para_text(const PreparedText& p, std::size_t i) {
  const Span& s = p.paragraphs[i];
  return std::string_view(p.text).substr(s.start, s.end - s.start);
}

std::string trimmed(std::string_view s) { return unicode::trim_white_space(s); }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// A cut between a and b may stand at `p` when the bytes on both sides are
// ASCII in both texts and it does not part a carriage return from its line
// feed.
bool good_cut(std::string_view a, std::string_view b, std::size_t p) {
  // Needs 0 < p and p below both lengths, since it reads the byte on each side. ASCII neighbours
  // mean that no multi-byte UTF-8 character is parted.
  for (std::string_view t : {a, b}) {
    if (!is_ascii(t[p - 1]) || !is_ascii(t[p])) return false;
    if (t[p - 1] == '\r' && t[p] == '\n') return false;
  }
  return true;
}

struct Joined {
  std::string text;
  std::vector<Span> parts;  // each paragraph's place in `text`
};

Joined join_paragraphs(const PreparedText& p, const std::vector<std::size_t>& indices) {
  Joined out;
  for (std::size_t i : indices) {
    // The separator lies outside the parts, so "ab" and "cd" become "ab\n\ncd" with parts 0 to 2
    // and 4 to 6, and an inserted separator marks nothing.
    if (!out.text.empty() || !out.parts.empty()) out.text += "\n\n";
    std::size_t start = out.text.size();
    out.text += para_text(p, i);
    out.parts.push_back({start, out.text.size()});
  }
  return out;
}

// Overwrites what is there, so the round processed last owns a byte that several rounds call new.
void mark_range(std::vector<std::uint32_t>& owner, std::size_t from, std::size_t to, std::uint32_t round) {
  std::fill(owner.begin() + static_cast<std::ptrdiff_t>(from), owner.begin() + static_cast<std::ptrdiff_t>(to),
            round);
}

// The changed group O -> N of one round: the inserted parts of N.
void mark_group(const PreparedText& base, const std::unordered_set<std::string>& base_trimmed,
                const PreparedText& cur, const std::vector<std::size_t>& old_paras, std::vector<std::size_t> new_paras,
                std::uint32_t round, std::vector<std::uint32_t>& owner) {
  // A paragraph moved or copied within the document is not new text.
  std::erase_if(new_paras, [&](std::size_t j) { return base_trimmed.contains(trimmed(para_text(cur, j))); });
  if (new_paras.empty()) return;
  // Nothing was replaced, so the remaining paragraphs are new as a whole and need no character
  // comparison.
  if (old_paras.empty()) {
    for (std::size_t j : new_paras) mark_range(owner, cur.paragraphs[j].start, cur.paragraphs[j].end, round);
    return;
  }
  const Joined o = join_paragraphs(base, old_paras);
  const Joined n = join_paragraphs(cur, new_paras);
  std::size_t p = 0;
  const std::size_t limit = std::min(o.text.size(), n.text.size());
  while (p < limit && o.text[p] == n.text[p]) ++p;
  // Skipping the common start keeps the character comparison small. The step back leaves a byte at
  // p in both texts, which good_cut reads.
  if (limit > 0) p = std::min(p, limit - 1);
  while (p > 0 && !good_cut(o.text, n.text, p)) --p;
  std::size_t pos = p;
  for (const DiffOp& op : diff::diff_ops(std::string_view(o.text).substr(p), std::string_view(n.text).substr(p),
                                         DiffGranularity::char_)) {
    // Positions count in the new text only, so a deletion neither moves pos nor marks anything.
    if (op.kind == DiffOpKind::delete_) continue;
    const std::size_t end = pos + op.text.size();
    if (op.kind == DiffOpKind::insert) {
      for (std::size_t k = 0; k < n.parts.size(); ++k) {
        // An insertion can span paragraphs. With parts 0 to 2 and 4 to 6, one from 1 to 5 marks 1
        // to 2 and 4 to 5, each moved to its paragraph's place in cur.
        const std::size_t from = std::max(pos, n.parts[k].start);
        const std::size_t to = std::min(end, n.parts[k].end);
        if (from >= to) continue;
        const std::size_t at = cur.paragraphs[new_paras[k]].start;
        mark_range(owner, at + from - n.parts[k].start, at + to - n.parts[k].start, round);
      }
    }
    pos = end;
  }
}

void mark_round(const PreparedText& cur, const PreparedBaseline& base, std::uint32_t round,
                std::vector<std::uint32_t>& owner) {
  // Paragraphs become numbers, equal texts the same number.
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  // The keys are views into both prepared texts, which stay alive for the whole call.
  auto number = [&](std::string_view t) { return numbers.try_emplace(t, numbers.size()).first->second; };
  std::vector<std::uint32_t> a, b;
  for (std::size_t i = 0; i < base.text.paragraphs.size(); ++i) a.push_back(number(para_text(base.text, i)));
  for (std::size_t j = 0; j < cur.paragraphs.size(); ++j) b.push_back(number(para_text(cur, j)));
  const diff::ChangeMarks changed = diff::myers_marks(a, b);
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    // Unchanged paragraphs advance in pairs. This relies on myers_marks leaving equally many
    // unflagged on both sides; one left over would keep the loop from moving on.
    if (i < a.size() && j < b.size() && !changed.old_changed[i] && !changed.new_changed[j]) {
      ++i, ++j;
      continue;
    }
    std::vector<std::size_t> old_paras, new_paras;
    while (i < a.size() && changed.old_changed[i]) old_paras.push_back(i++);
    while (j < b.size() && changed.new_changed[j]) new_paras.push_back(j++);
    // Neighbouring removed and added paragraphs form one group, so a rewritten paragraph is
    // compared with the text it replaced.
    mark_group(base.text, base.trimmed, cur, old_paras, std::move(new_paras), round, owner);
  }
}

// A prepared offset in the source text.
std::size_t to_source(const std::vector<Cut>& cuts, std::size_t prepared) {
  auto after = std::upper_bound(cuts.begin(), cuts.end(), prepared,
                                [](std::size_t p, const Cut& c) { return p < c.prepared; });
  // The last cut at or before the offset applies. With the cut 2 and 9 from "ab{>>x<<}cd", offset
  // 1 stays 1 and offset 3 becomes 10.
  if (after == cuts.begin()) return prepared;
  const Cut& cut = *std::prev(after);
  return cut.source + (prepared - cut.prepared);
}

}  // namespace

PreparedText prepare_text(std::string_view text) {
  PreparedText out;
  // Without these openers there is nothing to take out, so no cuts are noted and prepared offsets
  // equal source offsets.
  if (text.find("{>>") != std::string_view::npos || text.find("{==") != std::string_view::npos) {
    strip_comments_and_highlights(text, out);
  } else {
    out.text = std::string(text);
  }
  out.paragraphs = paragraphs_of(out.text);
  return out;
}

BaselinePtr prepare_baseline(std::string_view text) {
  auto base = std::make_shared<PreparedBaseline>();
  base->text = prepare_text(text);
  // Trimmed copies let mark_group recognise a moved paragraph even when the white space around it
  // changed.
  for (std::size_t i = 0; i < base->text.paragraphs.size(); ++i) base->trimmed.insert(trimmed(para_text(base->text, i)));
  return base;
}

std::vector<RevisionMark> compute_marks(std::string_view body, const std::vector<RoundBaseline>& rounds) {
  const PreparedText cur = prepare_text(body);
  // One entry per prepared byte, where 0 means not new; a round numbered 0 would therefore leave
  // no marks.
  std::vector<std::uint32_t> owner(cur.text.size(), 0);
  const PreparedBaseline empty;
  // Each round is compared with the body on its own, later entries overwriting earlier ones. With
  // baselines "a" for round 1 and "a b" for round 2, the body "a b c" gives " b" to round 1 and "
  // c" to round 2. A missing baseline counts as empty text, so each paragraph is new.
  for (const RoundBaseline& r : rounds) mark_round(cur, r.baseline ? *r.baseline : empty, r.round, owner);

  // Runs of one round, split where text was taken out inside them.
  struct Run {
    std::size_t start, end;
    std::uint32_t round;
  };
  std::vector<Run> runs;
  for (std::size_t k = 0; k < owner.size();) {
    std::size_t e = k;
    while (e < owner.size() && owner[e] == owner[k]) ++e;
    if (owner[k] != 0) {
      std::size_t s = k;
      for (const Cut& c : cur.cuts) {
        // A cut strictly inside the run splits it, so that every piece is contiguous in the
        // source; several cuts at one offset split only once.
        if (c.prepared > s && c.prepared < e) {
          runs.push_back({s, c.prepared, owner[k]});
          s = c.prepared;
        }
      }
      runs.push_back({s, e, owner[k]});
    }
    k = e;
  }

  std::vector<RevisionMark> marks;
  std::size_t byte_at = 0, unit_at = 0;
  // Counts on from the previous position, so the body is measured only once. Offsets must not go
  // backwards, which holds because runs are in ascending order. Units are UTF-16: a four-byte
  // emoji counts as 2.
  auto units_to = [&](std::size_t byte) {
    unit_at += unicode::utf16_length(body.substr(byte_at, byte - byte_at));
    byte_at = byte;
    return static_cast<std::uint32_t>(unit_at);
  };
  for (const Run& run : runs) {
    const std::size_t from = to_source(cur.cuts, run.start);
    // The end is not mapped through the cuts: in "ab{>>x<<}cd" a run over "ab" ends at 2, whereas
    // mapping its end would give 9 and take in the comment.
    const std::size_t to = from + (run.end - run.start);
    const std::uint32_t u_from = units_to(from);
    const std::uint32_t u_to = units_to(to);
    marks.push_back({u_from, u_to, run.round});
  }
  return marks;
}

namespace {

// Every baseline of one round, prepared.
Result<CachedRound> load_round(const ProjectFiles& files, const RevisionRound& round) {
  CachedRound out{round.started, {}};
  const std::string folder = round_folder_path(round.n);
  for (const DirEntry& entry : TRY(project::list_dir(files, folder))) {
    if (!entry.is_file || !is_baseline_name(entry.name)) continue;
    std::string text = TRY(project::read_bytes(files, folder + "/" + entry.name));
    // Keyed by the name without its last three characters, which is what marks_of_doc looks up by
    // document id.
    out.baselines.emplace(entry.name.substr(0, entry.name.size() - 3), prepare_baseline(text));
  }
  return out;
}

// The cached round while its start time is unchanged, else read anew.
Result<const CachedRound*> cached_round(ProjectStore& store, const RevisionRound& round) {
  auto& rounds = store.revision_cache.rounds;
  auto found = rounds.find(round.n);
  // A round started anew under the same number has another start time and is loaded again. A
  // failed load returns before the cache is touched.
  if (found == rounds.end() || found->second.started != round.started) {
    CachedRound loaded = TRY(load_round(store.files, round));
    found = rounds.insert_or_assign(round.n, std::move(loaded)).first;
  }
  // Points into the cache, so use it only while the store stays locked and the entry is not
  // replaced.
  return &found->second;
}

}  // namespace

Result<RevisionMarks> marks_of_doc(ProjectHandle& handle, std::string_view id, std::string_view body) {
  RevisionMarks answer{std::string(id), {}, {}};
  std::vector<RoundBaseline> rounds;
  {
    auto store = project::lock_store(handle);
    const IndexEntry* entry = TRY(store::node_by_id(store->index, id));
    // Anything that is not a document below the index root gets an empty answer, not an error.
    if (!entry->is_doc() || !binder::is_within(store->index, id, store->index.root)) return answer;
    RevisionStatus status = TRY(read_status(store->files));
    // Rounds that are gone from the folder leave the cache as well.
    std::erase_if(store->revision_cache.rounds, [&](const auto& kv) {
      return std::none_of(status.rounds.begin(), status.rounds.end(),
                          [&](const RevisionRound& r) { return r.n == kv.first; });
    });
    for (const RevisionRound& round : status.rounds) {
      // Listed even when the round has no baseline for this document.
      answer.rounds.push_back(round.n);
      const CachedRound* cached = TRY(cached_round(*store, round));
      auto base = cached->baselines.find(std::string(id));
      // The baselines are shared, so the marks below need no lock.
      rounds.push_back({round.n, base == cached->baselines.end() ? nullptr : base->second});
    }
  }
  // Compares the body the caller passed in, not the file on disk, so the marks fit the text the
  // caller holds.
  if (!rounds.empty()) answer.marks = compute_marks(body, rounds);
  return answer;
}

}  // namespace zazuv::revision
