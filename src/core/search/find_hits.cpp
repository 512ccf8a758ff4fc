/*
 * Turns a compiled query into hits per document, and hits back into edited text. find_hits
 * resolves the scope to document ids, walks documents and fields in a fixed order and hands the
 * field texts to find_in_text, which records byte offsets for replacing and UTF-16 offsets for the
 * reply. to_results drops the byte offsets and adds titles and paths; apply_hits splices
 * replacements in by those bytes. Byte offsets fit only the exact text searched, so that text must
 * not change between finding and applying.
 */
#include "core/search/find_hits.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <unicode/uchar.h>

#include "core/collections/evaluate.hpp"
#include "core/project/binder/binder_index.hpp"
#include "core/project/project_store.hpp"
#include "core/text/char_class.hpp"

namespace zazuv::fold {

// An underscore or a combining mark is neither letter nor number, so it counts as a word boundary.
bool is_word_char(char32_t c) {
  if (c < 0x80) return text::is_ascii_alnum(static_cast<unsigned char>(c));
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace zazuv::fold

namespace zazuv::search {
namespace {

constexpr std::size_t kContextChars = 40;

// Saturates at the largest 32-bit value, where a bare cast would wrap round to a small, wrong
// offset.
std::uint32_t clamp_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The UTF-16 offset and the line of a byte position, moved forward from hit
// to hit so that the field text is walked once.
struct Cursor {
  std::size_t byte = 0;
  std::uint64_t utf16 = 0;
  std::uint64_t line = 1;

  // Never moves back: a `to` at or before `byte` changes nothing, so callers must pass rising
  // positions. For "é😀" (2 + 4 bytes), advancing to byte 6 gives utf16 = 3: one unit for the first
  // character, two for the second.
  void advance(std::string_view text, std::size_t to) {
    for (; byte < to; ++byte) {
      const auto b = static_cast<unsigned char>(text[byte]);
      if ((b & 0xC0) != 0x80) ++utf16;  // a lead byte starts a character
      if (b >= 0xF0) ++utf16;           // outside the BMP: a surrogate pair
      if (b == '\n') ++line;
    }
  }
};

// The text's own start and end count as boundaries. "cat" is refused in "cats" but accepted in
// "cat-flap".
bool is_whole_word(std::string_view text, std::size_t start, std::size_t end) {
  if (start > 0 && fold::is_word_char(text::decode_before(text, start).cp)) return false;
  if (end < text.size() && fold::is_word_char(text::decode_at(text, end).cp)) return false;
  return true;
}

// At most the last 40 characters before `at` on its line.
std::string_view context_before(std::string_view text, std::size_t at) {
  std::size_t from = at;
  // Steps back by whole characters, so the excerpt never begins in the middle of a UTF-8 sequence.
  for (std::size_t n = 0; n < kContextChars && from > 0 && text[from - 1] != '\n'; ++n) {
    from -= text::decode_before(text, from).len;
  }
  return text.substr(from, at - from);
}

// At most the first 40 characters after `at` up to the end of its line, a
// carriage return before the line feed left out.
std::string_view context_after(std::string_view text, std::size_t at) {
  std::size_t to = at;
  for (std::size_t n = 0; n < kContextChars && to < text.size() && text[to] != '\n'; ++n) {
    to += text::decode_at(text, to).len;
  }
  // Drops the carriage return only when a line feed follows it; a lone one stays in the excerpt.
  if (to > at && text[to - 1] == '\r' && to < text.size() && text[to] == '\n') --to;
  return text.substr(at, to - at);
}

// Steps over a whole character, so the next search does not start inside one. At the end of the
// text it returns a position past the size, which ends the loop in find_in_text.
std::size_t next_char(std::string_view text, std::size_t at) {
  return at < text.size() ? at + text::decode_at(text, at).len : at + 1;
}

// The fields searched, always in the order title, synopsis, body.
std::vector<TextScope> fields_of(const SearchQuery& query) {
  if (query.fields.empty()) return {TextScope::body};
  std::vector<TextScope> out;
  // Looping over the fixed list rather than the query's own also means that a field named twice is
  // searched once.
  for (const TextScope f : {TextScope::title, TextScope::synopsis, TextScope::body}) {
    if (std::find(query.fields.begin(), query.fields.end(), f) != query.fields.end()) out.push_back(f);
  }
  return out;
}

// The field's text as the store holds it; none for a missing synopsis.
std::optional<std::string> field_text(const IndexEntry& entry, TextScope field) {
  const DocEntry* doc = entry.doc();
  if (doc == nullptr) return std::nullopt;
  switch (field) {
    case TextScope::title: return binder::node_title(entry);
    case TextScope::synopsis: return doc->front.synopsis;
    case TextScope::body: return doc->body;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Hit>> find_in_text(std::string_view text, TextScope field, const CompiledQuery& query,
                                      const std::optional<std::string>& replacement, std::size_t max_hits) {
  std::vector<Hit> hits;
  std::vector<std::size_t> groups;
  Cursor cursor;
  std::size_t from = 0;
  while (hits.size() < max_hits && from <= text.size()) {
    // Searches the whole text from an offset instead of a cut-off remainder, so the group
    // positions index `text` directly.
    const text::MatchStatus status = query.pattern->find_from(text, from, groups);
    if (status == text::MatchStatus::limit) {
      return fail(CoreError::Invalid("the regular expression takes too long to match this text"));
    }
    if (status == text::MatchStatus::none) break;
    const std::size_t start = groups[0];
    const std::size_t end = groups[1];
    if (start == end) {  // an empty match is never a hit
      from = next_char(text, end);
      continue;
    }
    // Set before the whole-word test, so a refused match is also passed over and the loop still
    // moves on.
    from = end;
    if (query.whole_word && !is_whole_word(text, start, end)) continue;
    Hit h;
    h.byte_start = start;
    h.byte_end = end;
    h.hit.field = field;
    // Start first, then end: the cursor only runs forward, and the line must be read at the start
    // because a match may span several lines.
    cursor.advance(text, start);
    h.hit.start = clamp_u32(cursor.utf16);
    h.hit.line = clamp_u32(cursor.line);
    cursor.advance(text, end);
    h.hit.end = clamp_u32(cursor.utf16);
    h.hit.before = context_before(text, start);
    h.hit.text = text.substr(start, end - start);
    h.hit.after = context_after(text, end);
    if (replacement) {
      // Only a regular expression expands "$" forms; for a plain query a replacement "$1" is
      // inserted as those two characters.
      h.hit.replacement = query.regex ? expand_replacement(*replacement, text, groups, *query.pattern) : *replacement;
    }
    hits.push_back(std::move(h));
  }
  return hits;
}

Result<std::vector<std::string>> target_docs(const ProjectStore& store, const SearchScope& scope) {
  const BinderIndex& index = store.index;
  std::vector<std::string> docs = binder::manuscript_doc_ids(index);
  if (const auto* c = std::get_if<SearchScope::Collection>(&scope.value)) {
    const std::vector<std::string> members = TRY(collections::collection_doc_ids(store, c->id));
    // Filtering the manuscript list, rather than returning the members, keeps binder order and
    // drops members outside the manuscript.
    std::erase_if(docs, [&](const std::string& doc) { return std::ranges::find(members, doc) == members.end(); });
    return docs;
  }
  const std::vector<std::string>* ids = nullptr;
  bool by_folder = false;
  if (const auto* f = std::get_if<SearchScope::Folders>(&scope.value)) {
    ids = &f->ids;
    by_folder = true;
  } else if (const auto* d = std::get_if<SearchScope::Docs>(&scope.value)) {
    ids = &d->ids;
  }
  // Still null for the whole manuscript, which needs no filter. An empty id list is not null and
  // leaves no documents.
  if (ids == nullptr) return docs;
  // Checked before filtering, since an unknown id would otherwise just match nothing and look like
  // an empty result.
  for (const std::string& id : *ids) TRY(store::node_by_id(index, id));
  std::erase_if(docs, [&](const std::string& doc) {
    return std::none_of(ids->begin(), ids->end(), [&](const std::string& id) {
      return by_folder ? binder::is_within(index, doc, id) : doc == id;
    });
  });
  return docs;
}

Result<FoundHits> find_hits(const ProjectStore& store, const SearchQuery& query,
                            const std::optional<std::string>& replacement, std::optional<std::size_t> limit) {
  const std::optional<CompiledQuery> compiled = TRY(compile_query(query));
  return find_hits(store, query, compiled, replacement, limit);
}

Result<FoundHits> find_hits(const ProjectStore& store, const SearchQuery& query,
                            const std::optional<CompiledQuery>& compiled,
                            const std::optional<std::string>& replacement, std::optional<std::size_t> limit) {
  FoundHits found;
  // Returns before the scope is resolved, so an empty query succeeds even if its scope names an
  // unknown id.
  if (!compiled) return found;
  const std::vector<std::string> docs = TRY(target_docs(store, query.scope));
  const std::vector<TextScope> fields = fields_of(query);
  // One below the maximum, so that the "+ 1" below cannot wrap to 0 when there is no limit.
  const std::size_t cap = limit.value_or(std::numeric_limits<std::size_t>::max() - 1);
  std::size_t so_far = 0;
  for (const std::string& id : docs) {
    const IndexEntry* entry = TRY(store::node_by_id(store.index, id));
    DocHits doc{id, {}};
    for (const TextScope field : fields) {
      const std::optional<std::string> text = field_text(*entry, field);
      if (!text) continue;
      // Asks for one hit more than there is room for, to tell a full list from a cut one. With cap
      // 1000, 990 hits so far and 4 in this document's title, the body is asked for 7; if 7 come
      // back, 6 are kept and the result is truncated.
      std::vector<Hit> hits = TRY(find_in_text(*text, field, *compiled, replacement, cap - so_far - doc.hits.size() + 1));
      if (so_far + doc.hits.size() + hits.size() > cap) {
        hits.resize(cap - so_far - doc.hits.size());
        std::move(hits.begin(), hits.end(), std::back_inserter(doc.hits));
        // The room left may be 0, when the extra hit only proves that more exist; a document
        // without hits is not listed.
        if (!doc.hits.empty()) found.docs.push_back(std::move(doc));
        found.truncated = true;
        return found;
      }
      std::move(hits.begin(), hits.end(), std::back_inserter(doc.hits));
    }
    so_far += doc.hits.size();
    if (!doc.hits.empty()) found.docs.push_back(std::move(doc));
  }
  return found;
}

SearchResults to_results(const ProjectStore& store, FoundHits found) {
  SearchResults results;
  results.truncated = found.truncated;
  std::size_t total = 0;
  for (DocHits& doc : found.docs) {
    SearchDoc out;
    out.id = doc.id;
    // If the lookup fails, the document keeps its hits but has an empty title and path.
    if (const auto entry = store::node_by_id(store.index, doc.id)) {
      out.title = binder::node_title(**entry);
      out.path = (*entry)->path;
    }
    for (Hit& h : doc.hits) out.hits.push_back(std::move(h.hit));
    total += out.hits.size();
    results.docs.push_back(std::move(out));
  }
  // Counts the hits listed, so for a truncated search it is less than the number of matches.
  results.total = clamp_u32(total);
  return results;
}

// Copies the gap before each hit, then the replacement: in "a cat sat", bytes 2 to 5 with "dog"
// give "a " + "dog" + " sat". Hits must be sorted and disjoint, or the unsigned `byte_start - at`
// wraps and text is duplicated.
std::string apply_hits(std::string_view text, const std::vector<Hit>& hits) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Hit& h : hits) {
    out.append(text.substr(at, h.byte_start - at));
    if (h.hit.replacement) {
      out.append(*h.hit.replacement);
    } else {
      out.append(text.substr(h.byte_start, h.byte_end - h.byte_start));
    }
    at = h.byte_end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace zazuv::search
