/*
 * Turns marks into text: accepted, rejected, rewritten by a callback, or blanked. resolve_text and
 * blanked_marks scan the text themselves, while rewrite_marks takes marks from its caller. Both
 * copying loops move one position forward and append the stretch before each mark or range, so
 * these have to come in text order.
 */
#include "core/text/critic.hpp"

#include "core/text/char_class.hpp"

namespace zazuv::critic {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// An HTML comment "<!--" ... "-->" as [start, end).
struct Comment {
  std::size_t start = npos;
  std::size_t end = npos;
};

// The closer is sought after the four opener bytes, so the opener's own dashes cannot serve as its
// end. An opener without a closer gives npos and stays in the output as ordinary text.
Comment next_comment(std::string_view text, std::size_t from) {
  const std::size_t open = text.find("<!--", from);
  if (open == npos) return {};
  const std::size_t close = text.find("-->", open + 4);
  if (close == npos) return {};
  return {open, close + 3};
}

}  // namespace

ByteRange resolved_range(const CriticMark& m, bool reject) {
  const ByteRange content{m.content_start, m.content_end};
  const ByteRange none{m.content_start, m.content_start};
  switch (m.kind) {
    case CriticKind::addition: return reject ? none : content;
    case CriticKind::deletion: return reject ? content : none;
    case CriticKind::substitution:
      // The separator takes two bytes: with content a~>b starting at 3, the separator is at 4, the
      // old side is [3, 4) and the new side [6, 7).
      return reject ? ByteRange{m.content_start, m.separator} : ByteRange{m.separator + 2, m.content_end};
    case CriticKind::highlight: return content;
    case CriticKind::comment: return none;
  }
  return none;
}

ByteRange substitution_new_range(const CriticMark& m) {
  return {m.has_separator ? m.separator + 2 : m.content_start, m.content_end};
}

std::string rewrite_marks(std::string_view text, std::span<const CriticMark> marks, const MarkWriter& write) {
  std::string out;
  out.reserve(text.size());
  std::size_t c = 0;
  std::size_t next = 0;  // index of the next mark to consider
  Comment comment = next_comment(text, 0);
  while (true) {
    // Marks behind the position, or not of this text, are passed over.
    while (next < marks.size() &&
           (marks[next].start < c || marks[next].end > text.size() || marks[next].end < marks[next].start)) {
      ++next;
    }
    // The comment found last is kept until the position passes its start, so the text is not
    // searched again for each mark.
    if (comment.start != npos && comment.start < c) comment = next_comment(text, c);
    const bool have_mark = next < marks.size();
    if (comment.start != npos && (!have_mark || comment.start < marks[next].start)) {
      if (have_mark && marks[next].start < comment.end) {
        // A comment that holds a mark stays; its marks are rewritten.
        out.append(text.substr(c, comment.start + 1 - c));
        // Copying one byte of the opener puts the position past comment.start. The next round then
        // looks for a later comment, and the mark inside this one is reached as usual.
        c = comment.start + 1;
      } else {
        out.append(text.substr(c, comment.start - c));
        c = comment.end;
      }
      continue;
    }
    if (!have_mark) break;
    const CriticMark& m = marks[next];
    out.append(text.substr(c, m.start - c));
    write(next, m, out);
    c = m.end;
    ++next;
  }
  out.append(text.substr(c));
  return out;
}

std::string resolve_text(std::string_view text, bool reject) {
  const std::vector<CriticMark> marks = scan_marks(text);
  return rewrite_marks(text, marks, [text, reject](std::size_t, const CriticMark& m, std::string& out) {
    const ByteRange r = resolved_range(m, reject);
    out.append(text.substr(r.start, r.end - r.start));
  });
}

std::string blank_out_marks(std::string_view text) {
  std::optional<std::string> blanked = blanked_marks(text);
  return blanked ? std::move(*blanked) : std::string(text);
}

std::optional<std::string> blanked_marks(std::string_view text) {
  const std::vector<CriticMark> marks = scan_marks(text);
  std::vector<ByteRange> ranges;
  for (const CriticMark& m : marks) {
    ByteRange r;
    if (m.kind == CriticKind::deletion || m.kind == CriticKind::comment) {
      r = {m.content_start, m.content_end};
    } else if (m.kind == CriticKind::substitution) {
      r = {m.content_start, m.separator};
    } else {
      continue;
    }
    // Empty ranges are dropped, so a text whose marks have nothing to blank gives nullopt instead
    // of an identical copy.
    if (r.start < r.end) ranges.push_back(r);
  }
  if (ranges.empty()) return std::nullopt;

  std::string out;
  out.reserve(text.size());
  std::size_t c = 0;
  for (const ByteRange& r : ranges) {
    out.append(text.substr(c, r.start - c));
    for (std::size_t i = r.start; i < r.end;) {
      const char ch = text[i];
      if (ch == '\n' || ch == '\r') {
        out.push_back(ch);
        ++i;
        continue;
      }
      // Cutting the view at r.end keeps a broken sequence from reading into the closer, so i ends
      // exactly at r.end.
      const text::Decoded d = text::decode_at(text.substr(0, r.end), i);
      // A three-byte Han character becomes one blank, and a four-byte emoji two. UTF-16 offsets
      // hold, but byte offsets after the range can shift.
      out.append(d.cp >= 0x10000 ? 2 : 1, ' ');
      i += d.len;
    }
    c = r.end;
  }
  out.append(text.substr(c));
  return out;
}

bool comment_follows_highlight(std::span<const CriticMark> marks, std::size_t i) {
  if (i == 0 || i >= marks.size()) return false;
  // The two must touch: a single space between highlight and comment already separates them.
  return marks[i].kind == CriticKind::comment && marks[i - 1].kind == CriticKind::highlight &&
         marks[i - 1].end == marks[i].start;
}

}  // namespace zazuv::critic
