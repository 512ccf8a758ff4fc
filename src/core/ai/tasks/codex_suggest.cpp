/*
 * Finds names that scene memories mention but the codex lacks, and keeps the list of names the
 * writer has turned down. Names are compared by the key reply::fold_key gives, so titles, aliases,
 * dismissed names and remembered names must all pass through it before they can match.
 * find_unknown_names groups the unlinked references by key, drops those seen in a single scene,
 * ranks the rest and calls snippet for a sample of text. Dismissals take a separate path:
 * dismiss_names merges new keys into the file that load_dismissed reads, and the caller hands that
 * list to find_unknown_names.
 */
#include "core/ai/tasks/codex_suggest.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/ai/place/place.hpp"
#include "core/ai/settings.hpp"
#include "core/ai/tasks/reply.hpp"

namespace zazuv::codex_suggest {
namespace {

// Characters of lead kept before the match. This and the window below count UTF-32 code points of
// the collapsed text, not bytes, and leave out the ellipses.
constexpr std::size_t kLead = 60;
constexpr std::size_t kWindow = 160;
constexpr std::uint64_t kMaxDismissedBytes = 4 << 20;
constexpr std::u32string_view kEllipsis = U"\u2026";

// One exact written form of a name and how many references used it; forms that differ in letter
// case stay apart here even when they share a key.
struct Spelling {
  std::string text;
  std::uint32_t count = 0;
};

// Everything gathered for one folded key. The scenes decide whether the name is offered and how
// high it ranks; the spellings decide how it is shown.
struct Collecting {
  std::string key;
  std::vector<std::size_t> scenes;  // document positions, each once
  std::vector<Spelling> spellings;  // in the order first met
};

// The text split at white space and joined with single blanks.
std::u32string collapse(std::string_view text) {
  std::u32string out;
  bool blank = false;
  for (char32_t c : unicode::to_utf32(text)) {
    if (unicode::is_white_space(c)) {
      blank = true;
      continue;
    }
    // A blank is written just before the next visible character, so leading and trailing white
    // space leaves nothing behind: "  a \n b " becomes "a b".
    if (blank && !out.empty()) out.push_back(U' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// Maps one code point to one code point. Lowercasing a whole string can change its length, and
// then positions found by find_folded would no longer fit the original text.
char32_t lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::size_t find_folded(std::u32string_view text, std::u32string_view name) {
  // An empty name counts as not found; the loop below would otherwise match it at position 0.
  if (name.empty() || name.size() > text.size()) return std::u32string_view::npos;
  for (std::size_t p = 0; p + name.size() <= text.size(); ++p) {
    std::size_t k = 0;
    while (k < name.size() && lower(text[p + k]) == lower(name[k])) ++k;
    if (k == name.size()) return p;
  }
  return std::u32string_view::npos;
}

std::u32string trim_blanks(std::u32string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && s[a] == U' ') ++a;
  while (b > a && s[b - 1] == U' ') --b;
  return std::u32string(s.substr(a, b - a));
}

// Text whose key folds to nothing is left out, and dismiss_names drops such names in the same way.
void add_known(std::vector<std::string>& known, std::string_view text) {
  std::string key = reply::fold_key(text);
  if (!key.empty()) known.push_back(std::move(key));
}

}  // namespace

std::filesystem::path dismissed_file(const std::filesystem::path& root) {
  return root / kDismissedFile;
}

namespace {

// The list on disk: none when there is no file, or when the file is there
// but cannot be read or does not hold a list (`damaged`).
struct DismissedOnDisk {
  std::vector<std::string> names;
  bool damaged = false;
};

DismissedOnDisk read_dismissed(const FileAccess& files, const std::filesystem::path& root) {
  auto bytes = files.read_regular(dismissed_file(root), kMaxDismissedBytes);
  // A missing file is the normal state before the first dismissal and gives an empty, undamaged
  // list. Any other read error sets `damaged`, which makes dismiss_names move the file aside
  // before it writes.
  if (!bytes) return {{}, bytes.error().kind != IoKind::NotFound};
  if (bytes->size() > kMaxDismissedBytes) return {{}, true};
  auto record = json::read_text<Dismissed>(*bytes);
  if (!record) return {{}, true};
  std::vector<std::string> names = std::move(record->names);
  // Order and duplicates in the file are not relied on; the names are put in order here.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return {std::move(names), false};
}

}  // namespace

std::vector<std::string> load_dismissed(const FileAccess& files, const std::filesystem::path& root) {
  return read_dismissed(files, root).names;
}

Result<void> dismiss_names(const FileAccess& files, const std::filesystem::path& root,
                           const std::vector<std::string>& names) {
  // Read, add and write back as one step, so that two dismissals at the
  // same time cannot drop each other's names.
  static std::mutex writing;
  std::lock_guard lock(writing);
  const std::filesystem::path file = dismissed_file(root);
  DismissedOnDisk before = read_dismissed(files, root);
  if (before.damaged) {
    // A list that cannot be read is kept beside the new one, never
    // overwritten: the names in it are the writer's.
    auto aside = TRY(settings::aside_name(files, file));
    // When the rename fails the function returns here, before anything is written, so the old list
    // stays where it was.
    TRY(files.rename_with_retry(file, aside));
    util::warn(fmt::format("{} could not be read: moved aside as {}, starting a new list", file.filename().string(),
                           aside.filename().string()));
  }
  // The old names were moved out of `before`, and the new keys join them unsorted. The sort must
  // come before unique, which drops equal neighbours only.
  Dismissed record{1, std::move(before.names)};
  for (const std::string& name : names) {
    std::string key = reply::fold_key(name);
    if (!key.empty()) record.names.push_back(std::move(key));
  }
  std::sort(record.names.begin(), record.names.end());
  record.names.erase(std::unique(record.names.begin(), record.names.end()), record.names.end());
  if (auto made = files.create_dir_all(file.parent_path()); !made) {
    return std::unexpected(error::io_at_path(file.parent_path().string(), made.error()));
  }
  return files.write_atomic(file, json::to_json(record, json::Layout::Indented) + "\n");
}

std::vector<ai::AiCodexCandidate> find_unknown_names(const ai::ProjectView& view,
                                                     const std::map<std::string, SceneMemory>& memories,
                                                     const std::vector<std::string>& dismissed) {
  // Disabled aliases count as known too: the writer has already given the
  // entry that name, even if it is not linked in the text.
  std::vector<std::string> known;
  for (const ai::ViewEntry& e : view.entries) {
    add_known(known, e.title);
    for (const std::string& a : e.aliases) add_known(known, a);
    for (const std::string& a : e.disabled_aliases) add_known(known, a);
  }
  // The binary search in `skipped` needs this sort. The dismissed list is searched one by one
  // instead, so it may come in any order.
  std::sort(known.begin(), known.end());
  auto skipped = [&](const std::string& key) {
    return std::binary_search(known.begin(), known.end(), key) ||
           std::find(dismissed.begin(), dismissed.end(), key) != dismissed.end();
  };

  std::vector<Collecting> found;
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t scene = 0; scene < view.documents.size(); ++scene) {
    auto memory = memories.find(view.documents[scene].id);
    if (memory == memories.end()) continue;
    for (const auto* refs : {&memory->second.who, &memory->second.where}) {
      for (const AiMemoryRef& ref : *refs) {
        // A reference with an id already points to an entry; what matters here is a bare name.
        if (ref.id || !ref.name) continue;
        std::string written = unicode::nfc(unicode::trim_white_space(*ref.name));
        if (written.empty()) continue;
        std::string key = reply::fold_key(written);
        if (key.empty() || skipped(key)) continue;
        // The value stored for a new key is the index its slot gets in the push_back that follows.
        // An index stays valid when `found` grows, where a pointer would not.
        auto [at, fresh] = by_key.try_emplace(key, found.size());
        if (fresh) found.push_back({key, {}, {}});
        Collecting& c = found[at->second];
        // Scenes are visited in rising order, so comparing with the last one is enough to keep
        // each once. A name listed under both who and where of one scene adds one scene but two to
        // its spelling count.
        if (c.scenes.empty() || c.scenes.back() != scene) c.scenes.push_back(scene);
        auto same = std::find_if(c.spellings.begin(), c.spellings.end(),
                                 [&](const Spelling& s) { return s.text == written; });
        if (same == c.spellings.end()) {
          c.spellings.push_back({std::move(written), 1});
        } else {
          ++same->count;
        }
      }
    }
  }

  struct Ranked {
    ai::AiCodexCandidate candidate;
    std::string key;
  };
  std::vector<Ranked> ranked;
  for (const Collecting& c : found) {
    if (c.scenes.size() < 2) continue;
    const Spelling* best = &c.spellings.front();
    for (const Spelling& s : c.spellings) {
      // The strict comparison lets the spelling met first win a tie: "Maya" twice and then "MAYA"
      // twice shows "Maya".
      if (s.count > best->count) best = &s;
    }
    // The sample comes from the first scene with the name. If that scene's visible text lacks the
    // chosen spelling, snippet falls back to the opening of the scene.
    const std::string text = place::visible_text_all(view.documents[c.scenes.front()].body);
    ranked.push_back({{best->text, static_cast<std::uint32_t>(c.scenes.size()), snippet(text, best->text)}, c.key});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.candidate.scenes != b.candidate.scenes) return a.candidate.scenes > b.candidate.scenes;
    return a.key < b.key;
  });
  if (ranked.size() > kMaxCandidates) ranked.resize(kMaxCandidates);
  std::vector<ai::AiCodexCandidate> out;
  out.reserve(ranked.size());
  for (Ranked& r : ranked) out.push_back(std::move(r.candidate));
  return out;
}

std::string snippet(std::string_view text, std::string_view name) {
  const std::u32string t = collapse(text);
  const std::u32string n = unicode::to_utf32(name);
  std::size_t match = find_folded(t, n);
  std::size_t match_end = 0;
  // Without a match the window starts at the opening of the text, and no ellipsis is put in front.
  if (match == std::u32string::npos) {
    match = 0;
  } else {
    match_end = match + n.size();
  }
  // With a four-letter name at 100 in a text of 400, start is 40 and the window ends at 200. If
  // the nearest blanks are at 43 and 195, the result runs from 44 up to 195 with an ellipsis on
  // both sides.
  std::size_t start = match > kLead ? match - kLead : 0;
  const std::size_t window_end = std::min(start + kWindow, t.size());
  std::size_t end = window_end;
  const bool cut_front = match > kLead;
  const bool cut_back = window_end < t.size();
  if (cut_front) {
    const std::size_t blank = t.find(U' ', start);
    // The cut moves forward past a broken word, but not beyond the match. With no blank before the
    // match it stays in the middle of the word.
    if (blank != std::u32string::npos && blank < match) start = blank + 1;
  }
  if (cut_back) {
    // The search for a blank stops at the end of the match, so cutting at a word cannot shorten
    // the name itself.
    const std::size_t from = std::max(match_end, start);
    for (std::size_t i = window_end; i > from; --i) {
      if (t[i - 1] == U' ') {
        end = i - 1;
        break;
      }
    }
  }
  std::u32string out;
  if (cut_front) out.append(kEllipsis);
  out.append(trim_blanks(std::u32string_view(t).substr(start, end > start ? end - start : 0)));
  if (cut_back) out.append(kEllipsis);
  return unicode::to_utf8(out);
}

}  // namespace zazuv::codex_suggest
