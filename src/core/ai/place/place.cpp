/*
 * Places suggestions into a document as CriticMarkup marks, and reads or removes such marks again.
 * place_items feeds the items in order to one Placer, which finds a quoted passage in a
 * whitespace-folded NFC copy of the text, maps the match back to bytes and plans a change. Plans
 * keep offsets into the untouched document and are applied together by apply_changes, so that no
 * plan shifts another. After each new plan marks_survive rescans the result, and a plan that would
 * break a mark is dropped. Offsets inside are bytes; the caller's ranges and positions are UTF-16
 * units.
 */
#include "core/ai/place/place.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/unicode.hpp"

namespace zazuv::place {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// ---- UTF-8 ----

struct Char {
  char32_t cp = 0;
  std::size_t len = 1;
};

// The character at byte i; an ill-formed byte reads as U+FFFD of length 1.
Char decode_at(std::string_view s, std::size_t i) {
  // i must lie below s.size(). The length is at least 1 even for bad input, so loops that add it
  // always move on.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: C0 80 would decode to 0, below 0x80. Surrogates and values past
  // U+10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

std::uint32_t utf16_units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// ---- marks as compared after a change ----

struct MarkKey {
  std::size_t start = 0;
  CriticKind kind = CriticKind::addition;
  std::size_t length = 0;
  auto operator<=>(const MarkKey&) const = default;
};

struct PieceMark {
  std::size_t offset = 0;  // in the piece text
  CriticKind kind = CriticKind::addition;
  std::size_t length = 0;
  bool reaches_back = false;  // from the change's "{==" to offset
};

// One insertion at a byte of the document. The text from position to replaced_end is dropped; the
// two are equal when nothing is replaced.
struct ChangePiece {
  std::string text;
  std::vector<PieceMark> marks;
  std::size_t position = 0;
  std::size_t replaced_end = 0;
  std::uint8_t order = 1;  // 0 closes a mark, 1 stands alone, 2 opens or replaces
};

struct PlannedChange {
  std::vector<ChangePiece> pieces;
  std::size_t start = 0;  // the document text it replaces
  std::size_t end = 0;
  // The stretch of the document it covers, for the overlap checks: an
  // anchored note covers its anchor although it replaces nothing.
  std::size_t cover_start = 0;
  std::size_t cover_end = 0;
};

struct Applied {
  std::string text;
  std::vector<MarkKey> marks;
};

// Builds the new text in one pass over the pieces of all changes, copying the document between
// them, and reports where each intended mark should now stand. The changes must not overlap, which
// the Placer checks before it adds one.
Applied apply_changes(std::string_view doc, std::span<const PlannedChange> changes) {
  struct Ref {
    std::size_t change;
    std::size_t piece;
  };
  std::vector<Ref> refs;
  for (std::size_t c = 0; c < changes.size(); ++c) {
    for (std::size_t p = 0; p < changes[c].pieces.size(); ++p) refs.push_back({c, p});
  }
  auto piece = [&](const Ref& r) -> const ChangePiece& { return changes[r.change].pieces[r.piece]; };
  // Pieces at the same byte go by order: a highlight ending at 10 is closed first, a loose note at
  // 10 follows, and an edit starting at 10 opens last. Equal orders keep the order of placing.
  std::stable_sort(refs.begin(), refs.end(), [&](const Ref& a, const Ref& b) {
    const ChangePiece& x = piece(a);
    const ChangePiece& y = piece(b);
    return x.position != y.position ? x.position < y.position : x.order < y.order;
  });
  Applied out;
  out.text.reserve(doc.size() + 64 * refs.size());
  std::vector<std::size_t> opened(changes.size(), 0);
  std::size_t copied = 0;
  for (const Ref& r : refs) {
    const ChangePiece& p = piece(r);
    if (p.position > copied) out.text.append(doc.substr(copied, p.position - copied));
    const std::size_t at = out.text.size();
    if (p.text == "{==") opened[r.change] = at;
    out.text.append(p.text);
    for (const PieceMark& m : p.marks) {
      if (m.reaches_back) {
        // For the anchor cat at byte 4, the opening goes to 4 and the closing to 10. Offset 3 puts
        // the mark's end at 13, so its length is 13 - 4 = 9.
        const std::size_t begin = opened[r.change];
        out.marks.push_back({begin, m.kind, at + m.offset - begin});
      } else {
        out.marks.push_back({at + m.offset, m.kind, m.length});
      }
    }
    copied = std::max(copied, p.replaced_end);
  }
  if (copied < doc.size()) out.text.append(doc.substr(copied));
  return out;
}

// Growth of the document in bytes. An edit of cat to dog inserts 14 bytes and a comment for 3
// replaced, so 11 plus the comment's length.
std::ptrdiff_t net_length(const PlannedChange& c) {
  std::ptrdiff_t inserted = 0;
  for (const ChangePiece& p : c.pieces) inserted += static_cast<std::ptrdiff_t>(p.text.size());
  return inserted - static_cast<std::ptrdiff_t>(c.end - c.start);
}

// Every mark of the document still reads as itself, moved by the changes
// before it, and every mark the changes carry reads as intended.
bool marks_survive(std::string_view doc, std::span<const CriticMark> doc_marks,
                   std::span<const PlannedChange> changes) {
  Applied applied = apply_changes(doc, changes);
  std::vector<MarkKey> expected = std::move(applied.marks);
  for (const CriticMark& m : doc_marks) {
    std::ptrdiff_t shift = 0;
    for (const PlannedChange& c : changes) {
      // A change at or before a mark pushes it along by its whole growth. This holds because no
      // accepted change covers a mark of the document.
      if (c.start <= m.start) shift += net_length(c);
    }
    expected.push_back({static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.start) + shift), m.kind,
                        m.end - m.start});
  }
  std::vector<MarkKey> found;
  for (const CriticMark& m : critic::scan_marks(applied.text)) found.push_back({m.start, m.kind, m.end - m.start});
  auto by_start = [](const MarkKey& a, const MarkKey& b) { return a.start < b.start; };
  std::stable_sort(expected.begin(), expected.end(), by_start);
  std::stable_sort(found.begin(), found.end(), by_start);
  return expected == found;
}

// ---- one request ----

class Placer {
 public:
  // The document is scanned and normalised once here and kept as a view, so it must outlive the
  // Placer.
  Placer(std::string_view doc, std::optional<AiRange> range)
      : doc_(doc), marks_(critic::scan_marks(doc)), norm_(normalize_with_map(doc)) {
    if (range) {
      within_ = critic::ByteRange{utf16_to_byte(doc, range->start), utf16_to_byte(doc, range->end)};
      cursor_ = within_->start;
    }
  }

  AiPlaceOutcome place(const AiPlaceItem& item) {
    if (const auto* edit = std::get_if<AiPlaceItem::Edit>(&item.value)) return place_edit(*edit);
    const auto& note = std::get<AiPlaceItem::Note>(item.value);
    if (note.anchor && !unicode::trim_white_space(*note.anchor).empty()) return place_anchored(note);
    return place_at_position(note);
  }

  std::string text() const { return changes_.empty() ? std::string(doc_) : apply_changes(doc_, changes_).text; }

 private:
  AiPlaceOutcome place_edit(const AiPlaceItem::Edit& e) {
    // A marker such as ~> or ~~} in the new text would split or end the substitution early, and
    // the new text has to stay on one line.
    if (unsafe_passage(e.old_text) || contains_critic_marker(e.new_text) ||
        e.new_text.find_first_of("\r\n") != std::string::npos) {
      return AiPlaceOutcome::unsafe_text;
    }
    return place_passage(e.old_text, [&](std::size_t s, std::size_t t) {
      std::string sub = "{~~";
      // The old side is copied from the document, not from old_text, because the match ignores
      // differences in spacing and composition.
      sub.append(doc_.substr(s, t - s)).append("~>").append(e.new_text).append("~~}");
      const std::string comment = ai_comment(e.why);
      ChangePiece p{sub + comment, {}, s, t, 2};
      p.marks.push_back({0, CriticKind::substitution, sub.size(), false});
      p.marks.push_back({sub.size(), CriticKind::comment, comment.size(), false});
      PlannedChange c{{std::move(p)}, s, t, s, t};
      return c;
    });
  }

  AiPlaceOutcome place_anchored(const AiPlaceItem::Note& n) {
    if (unsafe_passage(*n.anchor)) return AiPlaceOutcome::unsafe_text;
    return place_passage(*n.anchor, [&](std::size_t s, std::size_t t) {
      const std::string comment = ai_comment(n.text);
      // The highlight takes two insertions and replaces nothing: the change starts and ends at s,
      // while its cover runs to t so that later items cannot land inside. The closing piece
      // records the whole highlight by reaching back to the opening one.
      ChangePiece open{"{==", {}, s, s, 2};
      ChangePiece close{"==}" + comment, {}, t, t, 0};
      close.marks.push_back({3, CriticKind::highlight, 0, true});
      close.marks.push_back({3, CriticKind::comment, comment.size(), false});
      PlannedChange c{{std::move(open), std::move(close)}, s, s, s, t};
      return c;
    });
  }

  static bool unsafe_passage(std::string_view passage) {
    return contains_critic_marker(passage) || has_blank_line(passage);
  }

  // Tries the occurrences from the cursor on, then those before it, and takes the first that
  // works. With a word at 0 and 4, the first item takes 0 and moves the cursor past it, so a
  // second identical item takes 4. When all fail, the reason of the first one tried is returned.
  template <typename Make>
  AiPlaceOutcome place_passage(std::string_view passage, Make make) {
    const std::vector<critic::ByteRange> found = find_occurrences(norm_, passage, within_);
    if (found.empty()) return AiPlaceOutcome::stale;
    std::vector<critic::ByteRange> order;
    for (const auto& r : found) {
      if (r.start >= cursor_) order.push_back(r);
    }
    for (const auto& r : found) {
      if (r.start < cursor_) order.push_back(r);
    }
    std::optional<AiPlaceOutcome> first_reason;
    for (const critic::ByteRange& r : order) {
      std::optional<AiPlaceOutcome> reason = refuse_place(r.start, r.end);
      if (!reason) {
        // Added on trial, since the check needs it among the other changes; it has to be taken
        // back before the next try.
        changes_.push_back(make(r.start, r.end));
        if (marks_survive(doc_, marks_, changes_)) {
          cursor_ = r.end;
          return AiPlaceOutcome::placed;
        }
        changes_.pop_back();
        reason = AiPlaceOutcome::inside_markup;
      }
      if (!first_reason) first_reason = reason;
    }
    return first_reason.value_or(AiPlaceOutcome::stale);
  }

  std::optional<AiPlaceOutcome> refuse_place(std::size_t s, std::size_t e) const {
    for (const PlannedChange& c : changes_) {
      // The ranges are half-open: a change covering 4 to 7 lets a passage start at 7.
      if (c.cover_start < e && s < c.cover_end) return AiPlaceOutcome::overlap;
    }
    const std::string_view passage = doc_.substr(s, e - s);
    // Matching folds white space, so a passage quoted with one space may have matched across a
    // paragraph break.
    if (has_blank_line(passage)) return AiPlaceOutcome::ambiguous;
    for (const CriticMark& m : marks_) {
      if (m.start < e && s < m.end) return AiPlaceOutcome::ambiguous;
    }
    // Catches a stray marker that the scan did not take for part of a mark.
    if (contains_critic_marker(passage)) return AiPlaceOutcome::unsafe_text;
    if (!position_accepts_mark(doc_, s) || !position_accepts_mark(doc_, e)) return AiPlaceOutcome::inside_markup;
    return std::nullopt;
  }

  AiPlaceOutcome place_at_position(const AiPlaceItem::Note& n) {
    // Without a position the note goes to the end of the document. Line breaks before the position
    // are then stepped back over, so the note joins the text line above them.
    std::size_t pos = n.at ? utf16_to_byte(doc_, *n.at) : doc_.size();
    if (within_ && (pos < within_->start || pos > within_->end)) return AiPlaceOutcome::stale;
    while (pos > 0 && (doc_[pos - 1] == '\n' || doc_[pos - 1] == '\r')) --pos;
    if (!settle_position(pos)) return AiPlaceOutcome::inside_markup;
    for (const PlannedChange& c : changes_) {
      // Strict on both sides: a note may stand at either edge of an earlier change, not within it.
      if (c.cover_start < pos && pos < c.cover_end) return AiPlaceOutcome::overlap;
    }
    if (!position_accepts_mark(doc_, pos)) return AiPlaceOutcome::inside_markup;
    const std::string comment = ai_comment(n.text);
    ChangePiece p{comment, {}, pos, pos, 1};
    p.marks.push_back({0, CriticKind::comment, comment.size(), false});
    changes_.push_back(PlannedChange{{std::move(p)}, pos, pos, pos, pos});
    if (marks_survive(doc_, marks_, changes_)) return AiPlaceOutcome::placed;
    changes_.pop_back();
    return AiPlaceOutcome::inside_markup;
  }

  // Moves a position out of the marks it falls in, and past the comment
  // that belongs to a mark ending there; false when it cannot settle.
  bool settle_position(std::size_t& pos) const {
    const std::size_t rounds = 2 * marks_.size() + 2;
    for (std::size_t round = 0; round < rounds; ++round) {
      bool moved = false;
      for (const CriticMark& m : marks_) {
        if (m.start < pos && pos < m.end) {
          pos = m.end;
          moved = true;
          break;
        }
      }
      if (moved) continue;
      const auto ends_here = std::find_if(marks_.begin(), marks_.end(), [&](const CriticMark& m) {
        return m.end == pos && m.kind != CriticKind::comment;
      });
      if (ends_here == marks_.end()) return true;
      const auto comment = std::find_if(marks_.begin(), marks_.end(), [&](const CriticMark& m) {
        return m.start == pos && m.kind == CriticKind::comment;
      });
      // With a highlight at 0 to 7 and its comment at 7 to 14, position 4 moves to 7 and then to
      // 14. Without that comment a note at 7 would read as the highlight's own, so the position is
      // refused.
      if (comment == marks_.end()) return false;
      pos = comment->end;
    }
    return false;
  }

  std::string_view doc_;
  std::vector<CriticMark> marks_;
  NormalizedText norm_;
  std::optional<critic::ByteRange> within_;
  // Where the last placed passage ended, or the range's start at first; notes placed by position
  // leave it alone.
  std::size_t cursor_ = 0;
  std::vector<PlannedChange> changes_;
};

bool joins_previous(char32_t cp) {
  // Hangul vowel and final jamo have combining class 0 yet compose with the letter before them, so
  // their range is named as well.
  return u_getCombiningClass(static_cast<UChar32>(cp)) != 0 || (cp >= 0x1160 && cp <= 0x11FF);
}

std::optional<critic::ByteRange> find_html_comment(std::string_view text, std::size_t from) {
  const std::size_t open = text.find("<!--", from);
  if (open == npos) return std::nullopt;
  // The search starts after the four opening characters, so opening and end cannot share dashes.
  // An unclosed comment counts as none.
  const std::size_t close = text.find("-->", open + 4);
  if (close == npos) return std::nullopt;
  return critic::ByteRange{open, close + 3};
}

}  // namespace

Placed place_items(std::string_view body, std::span<const AiPlaceItem> items, std::optional<AiRange> range) {
  Placer placer(body, range);
  Placed out;
  out.outcomes.reserve(items.size());
  // Order matters: each item meets the cursor and the changes left by the ones before it.
  for (const AiPlaceItem& item : items) out.outcomes.push_back(placer.place(item));
  out.text = placer.text();
  return out;
}

std::string clean_comment_text(std::string_view remark) {
  std::string collapsed;
  bool in_space = false;
  for (std::size_t i = 0; i < remark.size();) {
    const Char c = decode_at(remark, i);
    if (unicode::is_white_space(c.cp)) {
      in_space = true;
    } else {
      // The space is held back until another character follows, which drops white space at both
      // ends.
      if (in_space && !collapsed.empty()) collapsed.push_back(' ');
      in_space = false;
      collapsed.append(remark.substr(i, c.len));
    }
    i += c.len;
  }
  std::string out;
  out.reserve(collapsed.size());
  for (std::size_t i = 0; i < collapsed.size();) {
    // The closing marker inside a remark would end the comment early, so a space breaks it up.
    if (collapsed.compare(i, 3, "<<}") == 0) {
      out.append("<< }");
      i += 3;
    } else {
      out.push_back(collapsed[i++]);
    }
  }
  return out;
}

std::string ai_comment(std::string_view remark) {
  const std::string cleaned = clean_comment_text(remark);
  std::string out = "{>>";
  // is_ai_comment knows these comments by the prefix right after the opening, so nothing may be
  // put before it.
  out.append(kAiCommentPrefix);
  if (!cleaned.empty()) out.append(" ").append(cleaned);
  out.append("<<}");
  return out;
}

// Puts a small addition at p in a copy and asks the scanner whether it reads as exactly that mark,
// so the rules on where marks count stay in the scanner alone. The early stop relies on marks
// coming in order of start. Each call scans the whole copy.
bool position_accepts_mark(std::string_view text, std::size_t p) {
  constexpr std::string_view probe = "{++Q++}";
  if (p > text.size()) return false;
  std::string copy;
  copy.reserve(text.size() + probe.size());
  copy.append(text.substr(0, p)).append(probe).append(text.substr(p));
  for (const CriticMark& m : critic::scan_marks(copy)) {
    if (m.kind == CriticKind::addition && m.start == p && m.end == p + probe.size()) return true;
    if (m.start > p) break;
  }
  return false;
}

// Makes one piece of each white space run and of each character with the marks joined to it, tied
// to its source bytes. An a, two spaces and a b become "a b", with pieces at 0, 1 and 2 for bytes
// 0 to 1, 1 to 3 and 3 to 4. Composing piece by piece keeps this mapping exact.
NormalizedText normalize_with_map(std::string_view text) {
  NormalizedText out;
  out.text.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    Char c = decode_at(text, i);
    NormalizedPiece piece{out.text.size(), start, 0};
    if (unicode::is_white_space(c.cp)) {
      while (i < text.size() && unicode::is_white_space(c.cp)) {
        i += c.len;
        if (i < text.size()) c = decode_at(text, i);
      }
      out.text.push_back(' ');
    } else {
      i += c.len;
      bool plain = c.cp < 0x80;
      while (i < text.size()) {
        const Char next = decode_at(text, i);
        if (!joins_previous(next.cp)) break;
        plain = false;
        i += next.len;
      }
      if (plain) {
        out.text.append(text.substr(start, i - start));
      } else {
        out.text.append(unicode::nfc(text.substr(start, i - start)));
      }
    }
    piece.byte_end = i;
    out.pieces.push_back(piece);
  }
  return out;
}

std::vector<critic::ByteRange> find_occurrences(const NormalizedText& doc, std::string_view needle,
                                                std::optional<critic::ByteRange> within) {
  std::vector<critic::ByteRange> out;
  const std::string trimmed = unicode::trim_white_space(needle);
  if (trimmed.empty()) return out;
  const std::string want = normalize_with_map(trimmed).text;
  // The piece that starts at a normalised offset, or the count of pieces at
  // the very end; npos when no piece starts there.
  auto piece_at = [&](std::size_t offset) -> std::size_t {
    if (offset == doc.text.size()) return doc.pieces.size();
    auto it = std::lower_bound(doc.pieces.begin(), doc.pieces.end(), offset,
                               [](const NormalizedPiece& p, std::size_t o) { return p.norm_start < o; });
    if (it == doc.pieces.end() || it->norm_start != offset) return npos;
    return static_cast<std::size_t>(it - doc.pieces.begin());
  };
  std::size_t from = 0;
  while (from <= doc.text.size()) {
    const std::size_t at = doc.text.find(want, from);
    if (at == npos) break;
    // Moves on by one character, not by the whole match, so overlapping occurrences are found: aa
    // in aaa matches at 0 and 1.
    from = at + decode_at(doc.text, at).len;
    const std::size_t first = piece_at(at);
    const std::size_t after = piece_at(at + want.size());
    // A match must begin and end on piece borders. Searching for q where the text has q with a
    // combining acute, which has no composed form, finds the letter but ends inside its piece and
    // is skipped.
    if (first == npos || after == npos || after == first) continue;
    const critic::ByteRange r{doc.pieces[first].byte_start, doc.pieces[after - 1].byte_end};
    if (within && (r.start < within->start || r.end > within->end)) continue;
    out.push_back(r);
  }
  return out;
}

bool is_ai_comment(std::string_view text, const CriticMark& mark) {
  if (mark.kind != CriticKind::comment || mark.content_end > text.size() || mark.content_start > mark.content_end) {
    return false;
  }
  return text.substr(mark.content_start, mark.content_end - mark.content_start).starts_with(kAiCommentPrefix);
}

Stripped strip_ai_comments(std::string_view text) {
  const std::vector<CriticMark> marks = critic::scan_marks(text);
  std::vector<critic::ByteRange> cut;
  Stripped out;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (!is_ai_comment(text, marks[i])) continue;
    cut.push_back({marks[i].start, marks[i].end});
    // The highlight before the comment loses its delimiters but keeps its content, so the anchored
    // words stay in the text.
    if (critic::comment_follows_highlight(marks, i)) {
      const CriticMark& h = marks[i - 1];
      cut.push_back({h.start, h.content_start});
      cut.push_back({h.content_end, h.end});
    }
    ++out.removed;
  }
  if (cut.empty()) {
    out.text = std::string(text);
    return out;
  }
  // A highlight's ranges were added after its comment's although they lie before it, and the copy
  // below needs them in order.
  std::sort(cut.begin(), cut.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  out.text.reserve(text.size());
  std::size_t at = 0;
  for (const critic::ByteRange& r : cut) {
    if (r.start > at) out.text.append(text.substr(at, r.start - at));
    at = std::max(at, r.end);
  }
  out.text.append(text.substr(std::min(at, text.size())));
  return out;
}

std::vector<critic::ByteRange> hidden_ranges(std::string_view text) {
  const std::vector<CriticMark> marks = critic::scan_marks(text);
  std::vector<critic::ByteRange> out;
  std::size_t at = 0;
  std::size_t next_mark = 0;
  std::size_t html_from = 0;
  while (true) {
    while (next_mark < marks.size() && marks[next_mark].start < at) ++next_mark;
    const CriticMark* mark = next_mark < marks.size() ? &marks[next_mark] : nullptr;
    const auto html = find_html_comment(text, std::max(html_from, at));
    // Whichever starts first decides. A mark that comes first is passed as a whole, so an HTML
    // comment inside it is not reported.
    if (html && (!mark || html->start < mark->start)) {
      if (mark && mark->start < html->end) {
        // A mark begins inside it: it is not hidden as a whole.
        html_from = html->start + 1;
        continue;
      }
      out.push_back(*html);
      at = html->end;
      continue;
    }
    if (!mark) break;
    if (mark->kind == CriticKind::comment) out.push_back({mark->start, mark->end});
    at = mark->end;
  }
  return out;
}

std::string visible_text(std::string_view text, std::size_t from, std::size_t to) {
  to = std::min(to, text.size());
  std::string out;
  if (from >= to) return out;
  out.reserve(to - from);
  // The ranges come from the whole text, so a slice that begins inside a comment still leaves out
  // the rest of it. Here from serves as the cursor.
  for (const critic::ByteRange& r : hidden_ranges(text)) {
    if (r.end <= from) continue;
    if (r.start >= to) break;
    if (r.start > from) out.append(text.substr(from, r.start - from));
    from = std::min(r.end, to);
  }
  if (from < to) out.append(text.substr(from, to - from));
  return out;
}

std::string visible_text_all(std::string_view text) { return visible_text(text, 0, text.size()); }

// An offset within a surrogate pair gives the character's first byte, and one past the end gives
// the text's size. For a four-byte character followed by one letter, offsets 1, 2 and 3 give bytes
// 0, 4 and 5.
std::size_t utf16_to_byte(std::string_view text, std::uint32_t offset) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Char c = decode_at(text, i);
    units += utf16_units(c.cp);
    if (offset < units) return i;
    i += c.len;
  }
  return text.size();
}

// A byte inside a character counts the whole character, so byte 1 of a leading four-byte character
// gives 2 units; utf16_to_byte rounds the other way.
std::uint32_t byte_to_utf16(std::string_view text, std::size_t byte) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size() && i < byte;) {
    const Char c = decode_at(text, i);
    units += utf16_units(c.cp);
    i += c.len;
  }
  return units;
}

bool has_blank_line(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The carriage return of a CR LF pair is passed over, so the pair counts as one break, while a
    // lone one counts by itself.
    const bool line_break = c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
    if (!line_break) continue;
    std::size_t k = i + 1;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k < text.size() && (text[k] == '\n' || text[k] == '\r')) return true;
  }
  return false;
}

bool contains_critic_marker(std::string_view text) {
  static constexpr std::array<std::string_view, 11> markers = {"{++", "{--", "{~~", "{==", "{>>", "++}",
                                                               "--}", "~~}", "==}", "<<}", "~>"};
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

}  // namespace zazuv::place
