/*
 * Turns RTF bytes into Markdown plus a list of warnings. read_rtf checks for the RTF opening and
 * either hands the bytes to Reader or splits them into lines as plain text. Reader pulls tokens
 * one at a time and keeps a stack of frames, one per open brace. Text goes to the container or
 * buffer its frame points at, and a finished note, field or picture is written into the parent's
 * container when its group closes. Raw bytes wait in a shared buffer that must be flushed before
 * the frame or the decoder changes.
 */
#include "core/import/rtf/rtf_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/import/rtf/rtf_text.hpp"
#include "core/import/text_decode.hpp"

namespace zazuv::rtf {

namespace {

// Where a group's text goes. Inner groups inherit it, so one skipped group silences the text of
// the groups inside it.
enum class Dest : std::uint8_t { normal, skipped, field_instruction, picture, picture_name, style_sheet, inline_note };
// What a group must finish when it closes. Unlike Dest this is not inherited, so an inner brace
// cannot close the object of an outer one.
enum class Opened : std::uint8_t { none, footnote, annotation, field, picture, picture_name };

// The state of one open group. Frames are held by value, so popping one brings back the formatting
// that was in force before its brace.
struct Frame {
  // Index into fields_, inherited so that a result group finds the field around it.
  std::optional<std::size_t> field;
  std::size_t container = 0;
  std::uint32_t skip = 1;
  bool bold = false, italic = false, strike = false, underline = false;
  // True until the group's first word or text. While it holds, a word may still open a
  // destination.
  bool at_start = false;
  // Set by \* at the start of a group: an unknown word after it then hides the group instead of
  // being ignored on its own.
  bool ignorable = false;
  bool note_pending = false;
  Dest dest = Dest::normal;
  int heading = 0;
  Opened opened = Opened::none;
  // Index into containers_, fields_, pictures_ or picture_names_, depending on opened. It means
  // nothing while opened is none.
  std::size_t object = 0;
  // The stack index of the nearest frame below this one that opened an
  // object, or kNoFrame: text finds its object at once, however deep the
  // groups around it nest. A frame opens its object only while it is on
  // top, so what the frames below hold cannot change under it.
  std::size_t opened_below = kNoFrame;
  // The largest size_t, which no real stack index can reach.
  static constexpr std::size_t kNoFrame = static_cast<std::size_t>(-1);
};

struct Field {
  std::string instruction;
  // Index of the container that collects the visible text, kept apart from the surrounding
  // paragraph until the field closes.
  std::size_t result = 0;
};

enum class PictureFormat : std::uint8_t { none, png, jpg, unsupported };

// Picture data as it arrives, either as hex digits in the text or as raw \bin bytes. close_picture
// uses the hex when there are no raw bytes.
struct Picture {
  PictureFormat format = PictureFormat::none;
  std::string hex;
  std::string binary;
};

// Groups whose text has no place in the Markdown. The match is exact and case-sensitive.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",   "colortbl",  "info",       "expandedcolortbl", "listtable", "listoverridetable", "revtbl",
    "rsidtbl",   "generator", "xmlnstbl",   "header",           "headerl",   "headerr",           "headerf",
    "footer",    "footerl",   "footerr",    "footerf",          "pntext",    "pntxta",            "pntxtb",
    "listtext",  "nonshppict", "themedata", "colorschememapping", "latentstyles", "datastore",    "mmathPr",
    "pgdsctbl",  "fldtype",   "atnid",      "atnauthor",        "atndate",   "atnicn",            "bkmkstart",
    "bkmkend",   "xe",        "tc",         "objdata",          "filetbl",   "private"};

bool is_skipped_destination(std::string_view word) {
  for (std::string_view w : kSkippedDestinations)
    if (w == word) return true;
  return false;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for a character that is no hex digit, so callers must test the sign before combining
// digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is a view into the same storage as the argument and must not outlive it.
std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string utf8_of(char32_t c) {
  std::string out;
  unicode::append_utf8(out, c);
  return out;
}

// Maps a code page number to the decoder's label, or none when the number isn't known here. For
// example 1251 gives index 1 of the table, "windows-1251".
std::optional<std::string_view> code_page_label(std::int32_t n) {
  switch (n) {
    case 874: return "windows-874";
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "euc-kr";
    case 950: return "big5";
    case 10000: return "macintosh";
    case 65001: return "utf-8";
    default: break;
  }
  static constexpr std::array<std::string_view, 9> kWindows = {"windows-1250", "windows-1251", "windows-1252",
                                                               "windows-1253", "windows-1254", "windows-1255",
                                                               "windows-1256", "windows-1257", "windows-1258"};
  if (n >= 1250 && n <= 1258) return kWindows[static_cast<std::size_t>(n - 1250)];
  return std::nullopt;
}

// One lexical unit of the input. The name usually views the input itself, so the input must stay
// alive while tokens are handled.
struct Token {
  enum Kind : std::uint8_t { open, close, word, symbol, hex, text, binary };
  explicit Token(Kind k, std::string_view n = {}) : kind(k), name(n) {}
  Kind kind;
  std::string_view name;  // word letters, symbol byte, text run, binary bytes
  std::optional<std::int32_t> param;
  unsigned char byte = 0;  // hex byte
};

class Reader {
 public:
  // Both references are kept, so the table and the sink must outlive the reader. Container 0 is
  // the document body, and the bottom frame stands for the level outside the braces.
  Reader(const CommentTable& comments, const PictureSink& sink)
      : comments_(comments), sink_(sink), decoder_(std::string("windows-1252")) {
    new_container(containers_);
    Frame bottom;
    stack_.push_back(bottom);
  }

  RtfOutput run(std::string_view input) {
    input_ = input;
    while (auto token = next_token()) handle(*token);
    // Text at the very end has no later token to push it out.
    flush();
    // Open groups are popped one by one rather than dropped, so an unclosed note or picture still
    // reaches the output.
    if (stack_.size() > 1 && !ended_) {
      structural("a group isn't closed");
      while (stack_.size() > 1) pop_group();
    }
    std::string body = render_markdown(containers_[0], RenderMode::document);
    return {assemble_output(body, footnotes_), std::move(warnings_)};
  }

 private:
  // --- tokens ---------------------------------------------------------------

  std::optional<Token> next_token() {
    while (pos_ < input_.size() && (input_[pos_] == '\r' || input_[pos_] == '\n')) ++pos_;
    // Bare line breaks carry no meaning in RTF and were stepped over above; paragraphs come from
    // control words.
    if (pos_ >= input_.size()) return std::nullopt;
    const char c = input_[pos_];
    if (c == '{') return ++pos_, Token{Token::open};
    if (c == '}') return ++pos_, Token{Token::close};
    if (c != '\\') {
      const std::size_t start = pos_;
      while (pos_ < input_.size() && input_[pos_] != '\\' && input_[pos_] != '{' && input_[pos_] != '}' &&
             input_[pos_] != '\r' && input_[pos_] != '\n')
        ++pos_;
      return Token{Token::text, input_.substr(start, pos_ - start)};
    }
    ++pos_;
    // A backslash as the last byte counts as an escaped backslash.
    if (pos_ >= input_.size()) return Token{Token::symbol, "\\"};
    const char n = input_[pos_];
    // A backslash before a line break is a paragraph end. With CR LF the CR is taken here and the
    // LF is skipped by the next call.
    if (n == '\n' || n == '\r') return ++pos_, Token{Token::word, "par"};
    if (n == '\'') {
      const int hi = pos_ + 1 < input_.size() ? hex_value(input_[pos_ + 1]) : -1;
      const int lo = pos_ + 2 < input_.size() ? hex_value(input_[pos_ + 2]) : -1;
      // Two hex digits make one byte: \'e9 gives 14 * 16 + 9 = 233.
      if (hi >= 0 && lo >= 0) {
        pos_ += 3;
        Token t{Token::hex};
        t.byte = static_cast<unsigned char>(hi * 16 + lo);
        return t;
      }
      // Without two valid digits just the apostrophe is consumed, and what follows is read as
      // ordinary text.
      ++pos_;
      return Token{Token::symbol, "'"};
    }
    if (!is_letter(n)) return ++pos_, Token{Token::symbol, input_.substr(pos_ - 1, 1)};
    const std::size_t start = pos_;
    while (pos_ < input_.size() && is_letter(input_[pos_])) ++pos_;
    {
      // Control words normally end at the first non-letter. These two prefixes may run on through
      // underscores, so that \Scrv_fn and \end_Scrv_fn arrive as single words.
      const std::string_view so_far = input_.substr(start, pos_ - start);
      if ((so_far == "end" || so_far == "Scrv") && pos_ < input_.size() && input_[pos_] == '_')
        while (pos_ < input_.size() && (is_letter(input_[pos_]) || input_[pos_] == '_')) ++pos_;
    }
    Token t{Token::word, input_.substr(start, pos_ - start)};
    // A hyphen is a sign only when a digit follows; otherwise it stays in the input as text.
    const bool negative =
        pos_ + 1 < input_.size() && input_[pos_] == '-' && is_digit(input_[pos_ + 1]);
    if (negative || (pos_ < input_.size() && is_digit(input_[pos_]))) {
      if (negative) ++pos_;
      std::int64_t value = 0;
      int counted = 0;
      while (pos_ < input_.size() && is_digit(input_[pos_])) {
        // Ten digits at most are added up, so the 64-bit value cannot overflow, yet the remaining
        // digits are still consumed. For example 99999999999 becomes 9999999999 and is then
        // clamped to 2147483647.
        if (counted < 10) value = value * 10 + (input_[pos_] - '0'), ++counted;
        ++pos_;
      }
      if (negative) value = -value;
      t.param = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
    }
    // One space ends the control word and belongs to it. A second space is text.
    if (pos_ < input_.size() && input_[pos_] == ' ') ++pos_;
    // The bytes after \bin are taken by count, because they may contain braces and backslashes
    // that must not be parsed. A missing or negative count takes nothing, and one that is too
    // large stops at the end of the input.
    if (t.name == "bin") {
      const std::size_t want = t.param && *t.param >= 1 ? static_cast<std::size_t>(*t.param) : 0;
      const std::size_t take = std::min(want, input_.size() - pos_);
      Token b{Token::binary, input_.substr(pos_, take)};
      pos_ += take;
      return b;
    }
    return t;
  }

  // --- main loop --------------------------------------------------------------

  Frame& top() { return stack_.back(); }

  // Reports just the first structural problem, since one broken brace tends to cause a chain of
  // others.
  void structural(std::string_view text) {
    if (structural_reported_) return;
    structural_reported_ = true;
    warnings_.push_back({ImportIssueKind::malformed, std::string(text)});
  }

  // Accepts blanks alone or NULs alone, not a mixture. An empty run passes too.
  static bool only_space_or_nul(std::string_view s) {
    const bool spaces = std::all_of(s.begin(), s.end(), [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    return spaces || std::all_of(s.begin(), s.end(), [](char c) { return c == '\0'; });
  }

  void handle(const Token& t) {
    // The outermost group has closed. Trailing blanks or NULs are ignored; other content reopens a
    // group with the formatting that the outermost one had at its end, so the text is kept.
    if (ended_) {
      if (t.kind == Token::text && only_space_or_nul(t.name)) return;
      structural("text after the end of the document");
      Frame again = outermost_;
      // The copied frame must not own an object, or closing it would finish the same object a
      // second time.
      again.opened = Opened::none;
      again.opened_below = Frame::kNoFrame;
      stack_.push_back(again);
      ended_ = false;
    }
    // Text and hex bytes pile up together so that a multi-byte character is decoded whole, such as
    // \'82\'a0 in Shift_JIS. Any other token may change the frame, the decoder or the output
    // order, so the buffer is emptied first.
    if (t.kind != Token::text && t.kind != Token::hex) flush();
    switch (t.kind) {
      case Token::open: return open_group();
      case Token::close: return close_group();
      case Token::text: return on_text(t.name);
      case Token::hex: return on_hex(t.byte);
      case Token::binary: return on_binary(t.name);
      case Token::symbol: return on_symbol(t.name);
      case Token::word: return on_word(t.name, t.param);
    }
  }

  void open_group() {
    // Fallback characters do not reach across a brace, here or in close_group.
    uc_pending_ = 0;
    // Past the limit no frame is pushed, and the brace is counted so that its closing partner is
    // matched later. Content in such a group acts on the deepest real frame.
    if (stack_.size() > kMaxOpenGroups) {
      ++ignored_braces_;
      structural("groups nested too deep");
      return;
    }
    const Frame& cur = top();
    Frame f;
    f.field = cur.field;
    f.container = cur.container;
    f.skip = cur.skip;
    f.bold = cur.bold;
    f.italic = cur.italic;
    f.strike = cur.strike;
    f.underline = cur.underline;
    f.note_pending = cur.note_pending;
    f.dest = cur.dest;
    f.heading = cur.heading;
    // Nothing inside a skipped group can open a destination, so a field or note in there creates
    // no object.
    f.at_start = cur.dest != Dest::skipped;
    // Points at the parent if it opened an object, and otherwise passes on what the parent knew.
    f.opened_below = cur.opened != Opened::none ? stack_.size() - 1 : cur.opened_below;
    // The push comes last because cur refers into stack_, and growing the vector may move its
    // elements.
    stack_.push_back(f);
  }

  void close_group() {
    uc_pending_ = 0;
    // Braces beyond the depth limit are the innermost ones, so they are paired off before a real
    // frame is popped.
    if (ignored_braces_ > 0) {
      --ignored_braces_;
      return;
    }
    if (stack_.size() == 1) {
      structural("an extra closing brace");
      return;
    }
    pop_group();
    if (stack_.size() == 1) ended_ = true;
  }

  void pop_group() {
    // Copied before the pop, so that close_object sees the parent on top while still reading the
    // closed frame.
    Frame popped = stack_.back();
    stack_.pop_back();
    // Kept in case content follows the end of the document; handle starts again from it.
    if (stack_.size() == 1) outermost_ = popped;
    close_object(popped);
  }

  // The pointer is valid until stack_ next changes.
  const Frame* nearest_opened() const {
    const Frame& t = stack_.back();
    if (t.opened != Opened::none) return &t;
    return t.opened_below == Frame::kNoFrame ? nullptr : &stack_[t.opened_below];
  }

  Picture* nearest_picture() {
    const Frame* f = nearest_opened();
    // A note or field opened inside the picture is nearer and hides it, so the data is not added.
    if (!f || f->opened != Opened::picture) return nullptr;
    return &pictures_[f->object];
  }

  void on_text(std::string_view run) {
    Frame& f = top();
    // Picture digits bypass the decoder and the fallback count, and nested groups add to the same
    // picture.
    if (f.dest == Dest::picture) {
      if (Picture* p = nearest_picture()) p->hex += run;
      return;
    }
    f.at_start = false;
    if (uc_pending_ > 0) {
      const std::size_t drop = std::min<std::size_t>(uc_pending_, run.size());
      run.remove_prefix(drop);
      uc_pending_ -= static_cast<std::uint32_t>(drop);
    }
    pending_ += run;
  }

  void on_hex(unsigned char byte) {
    // A hex escape counts as one fallback character, whatever its byte.
    if (uc_pending_ > 0) {
      --uc_pending_;
      return;
    }
    top().at_start = false;
    pending_ += static_cast<char>(byte);
  }

  void on_binary(std::string_view bytes) {
    if (Picture* p = nearest_picture()) p->binary += bytes;
  }

  void on_symbol(std::string_view s) {
    const char c = s.empty() ? '\0' : s[0];
    switch (c) {
      case '\t': return emit_text(" ");
      case '~': return emit_text(utf8_of(0x00A0));
      case '_': return emit_text("-");
      case '\\':
      case '{':
      case '}':
        top().at_start = false;
        return emit_text(std::string(1, c));
      // at_start stays set here, so the next word is still examined as a destination.
      case '*':
        if (top().at_start) top().ignorable = true;
        return;
      default: return;
    }
  }

  // --- decoding and emitting ----------------------------------------------------

  void flush() {
    if (pending_.empty()) return;
    std::string text = decoder_.decode(pending_);
    pending_.clear();
    emit_text(text);
  }

  void emit_text(std::string_view text) {
    std::string owned;
    if (strip_placeholder_) {
      strip_placeholder_ = false;
      if (text.starts_with("\xC2\xAC")) text.remove_prefix(2);
      else if (text.starts_with("\xEF\xBF\xBC")) text.remove_prefix(3);
    }
    if (text.empty()) return;
    Frame& f = top();
    switch (f.dest) {
      case Dest::normal: {
        RtfContainer& c = containers_[f.container];
        // The paragraph takes the heading level of the latest text put into it.
        c.heading = f.heading;
        push_styled_text(c, text, f.bold, f.italic, f.strike);
        return;
      }
      case Dest::field_instruction:
        if (f.field) fields_[*f.field].instruction += text;
        return;
      case Dest::picture_name:
        // Just the naming group's own text counts, not that of groups inside it.
        if (f.opened == Opened::picture_name) picture_names_[f.object] += text;
        return;
      case Dest::style_sheet:
        // A style entry ends at a semicolon, so a name may arrive in several pieces. After \s1,
        // the text "heading 1;" stores "heading 1" under 1.
        for (char ch : text) {
          if (ch != ';') {
            style_buffer_ += ch;
            continue;
          }
          if (pending_style_) {
            styles_[*pending_style_] = unicode::to_lower(trim_ascii(style_buffer_));
          }
          // Reset even for an entry without a number, so that no number is carried to the next
          // name.
          pending_style_.reset();
          style_buffer_.clear();
        }
        return;
      case Dest::inline_note: {
        // Text before \text is dropped. The first text after it loses a leading "=" and turns the
        // frame to normal, so "=Some note" starts the note with "Some note".
        if (!f.note_pending) return;
        f.note_pending = false;
        f.dest = Dest::normal;
        if (text.starts_with('=')) text.remove_prefix(1);
        RtfContainer& c = containers_[f.container];
        c.heading = f.heading;
        push_styled_text(c, text, f.bold, f.italic, f.strike);
        return;
      }
      case Dest::skipped:
      case Dest::picture: return;
    }
  }

  // --- control words ---------------------------------------------------------------

  void on_word(std::string_view word, std::optional<std::int32_t> param) {
    Frame& f = top();
    // Just the first word of a group can open a destination. If it does not, it goes on to be
    // treated as an ordinary word.
    if (f.at_start) {
      f.at_start = false;
      if (destination(word)) return;
    }
    switch (top().dest) {
      case Dest::picture: return picture_word(word);
      // The name ends at the first control word. The rest of the group is skipped, but the name is
      // still used when the group closes.
      case Dest::picture_name: top().dest = Dest::skipped; return;
      case Dest::style_sheet:
        if ((word == "s" || word == "cs" || word == "ds" || word == "ts") && param) pending_style_ = *param;
        return;
      case Dest::inline_note:
        if (word == "text") top().note_pending = true;
        return;
      default: return control_word(word, param);
    }
  }

  // True when the word opened a destination.
  bool destination(std::string_view word) {
    Frame& f = top();
    // Tested first, so these words hide their group with or without \*.
    if (is_skipped_destination(word)) {
      f.dest = Dest::skipped;
      return true;
    }
    if (word == "stylesheet") {
      f.dest = Dest::style_sheet;
      return true;
    }
    const bool footnote = word == "footnote" || word == "Scrv_fn";
    const bool annotation = word == "annotation" || word == "Scrv_annot";
    if (footnote || annotation) {
      // Notes are gathered in a container of their own. Indexes are stored rather than references,
      // because adding containers can move the existing ones.
      const std::size_t c = new_container(containers_);
      Frame& g = top();
      g.container = c;
      // A note starts without the formatting of the text around it, which returns when the group
      // closes.
      g.bold = g.italic = g.strike = false;
      g.heading = 0;
      g.opened = footnote ? Opened::footnote : Opened::annotation;
      g.object = c;
      g.dest = word.starts_with("Scrv") ? Dest::inline_note : Dest::normal;
      return true;
    }
    if (word == "field") {
      const std::size_t result = new_container(containers_);
      fields_.push_back({std::string(), result});
      Frame& g = top();
      g.field = fields_.size() - 1;
      g.opened = Opened::field;
      g.object = fields_.size() - 1;
      return true;
    }
    if (word == "fldinst") {
      f.dest = Dest::field_instruction;
      return true;
    }
    if (word == "fldrslt") {
      // From here text goes to the field's own container. Without a field around it the word is
      // accepted and the text stays in the current flow.
      if (f.field) {
        f.container = fields_[*f.field].result;
        f.dest = Dest::normal;
      }
      return true;
    }
    if (word == "pict") {
      pictures_.emplace_back();
      f.dest = Dest::picture;
      f.opened = Opened::picture;
      f.object = pictures_.size() - 1;
      return true;
    }
    if (word == "NeXTGraphic") {
      picture_names_.emplace_back();
      f.dest = Dest::picture_name;
      f.opened = Opened::picture_name;
      f.object = picture_names_.size() - 1;
      return true;
    }
    // Claiming this word keeps a preceding \* from hiding the group, so the picture inside is
    // read. Its counterpart nonshppict is on the skip list.
    if (word == "shppict") return true;
    if (f.ignorable) {
      f.dest = Dest::skipped;
      return true;
    }
    return false;
  }

  void picture_word(std::string_view word) {
    Frame& f = top();
    // Words in groups nested within the picture cannot change its format.
    if (f.opened != Opened::picture) return;
    Picture& p = pictures_[f.object];
    if (word == "pngblip") p.format = PictureFormat::png;
    else if (word == "jpegblip") p.format = PictureFormat::jpg;
    else if (word == "emfblip" || word == "wmetafile" || word == "macpict" || word == "pmmetafile" ||
             word == "dibitmap" || word == "wbitmap")
      p.format = PictureFormat::unsupported;
  }

  void control_word(std::string_view word, std::optional<std::int32_t> param) {
    Frame& f = top();
    // A toggle word without a number, or with one other than 0, switches on: \b and \b1 are on,
    // \b0 is off.
    const bool on = !param || *param != 0;
    if (word.starts_with("end_Scrv")) {
      // Whatever follows the end marker in this group is dropped; the note collected so far is
      // kept.
      f.dest = Dest::skipped;
    } else if (word == "par" || word == "sect" || word == "page" || word == "cell" || word == "row") {
      RtfContainer& c = containers_[f.container];
      // A heading set after the paragraph's text, but before its end, still applies to it.
      if (!c.current.empty()) c.heading = f.heading;
      end_paragraph(c);
    } else if (word == "line") {
      push_line_break(containers_[f.container]);
    } else if (word == "tab" || word == "emspace" || word == "enspace" || word == "qmspace") {
      emit_text(" ");
    } else if (word == "emdash") {
      emit_text(utf8_of(0x2014));
    } else if (word == "endash") {
      emit_text(utf8_of(0x2013));
    } else if (word == "lquote") {
      emit_text(utf8_of(0x2018));
    } else if (word == "rquote") {
      emit_text(utf8_of(0x2019));
    } else if (word == "ldblquote") {
      emit_text(utf8_of(0x201C));
    } else if (word == "rdblquote") {
      emit_text(utf8_of(0x201D));
    } else if (word == "bullet") {
      emit_text(utf8_of(0x2022));
    } else if (word == "pard") {
      // Resets the paragraph's heading only. Character formatting lasts until \plain or its own
      // word changes it.
      f.heading = 0;
    } else if (word == "plain") {
      f.bold = f.italic = f.strike = f.underline = false;
    } else if (word == "b") {
      f.bold = on;
    } else if (word == "i") {
      // Underline is shown as italic, so ending italic leaves it on while underline is still
      // active.
      f.italic = on ? true : f.underline;
    } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "ulth" ||
               word == "uldash" || word == "ulwave" || word == "uldashd") {
      f.underline = f.italic = on;
    } else if (word == "ulnone") {
      f.underline = f.italic = false;
    } else if (word == "strike" || word == "striked") {
      f.strike = on;
    } else if (word == "outlinelevel") {
      // Levels count from 0 and deeper ones share the third heading: 0 gives 1, 1 gives 2 and 5
      // gives 3.
      f.heading = param ? std::min(std::clamp(*param, 0, 8), 2) + 1 : 1;
    } else if (word == "s" && param) {
      // An unknown or non-heading style leaves the level as it was. The style sheet must come
      // before the text that uses it.
      if (auto level = heading_of_style(*param)) f.heading = *level;
    } else if (word == "uc") {
      f.skip = param ? static_cast<std::uint32_t>(std::clamp(*param, 0, 16)) : 1;
    } else if (word == "u") {
      unicode_escape(param.value_or(0));
    } else if (word == "ansicpg") {
      set_code_page(param.value_or(1252));
    } else if (word == "mac") {
      decoder_ = import::TextDecoder(std::string("macintosh"));
    }
  }

  // Reads the level out of a stored style name: "heading 2" gives 2, "heading 7" gives 3 and
  // "heading 0" gives 1. Anything after the number, as in "heading 2 char", gives none.
  std::optional<int> heading_of_style(std::int32_t number) const {
    auto it = styles_.find(number);
    if (it == styles_.end() || !it->second.starts_with("heading ")) return std::nullopt;
    const std::string_view rest = trim_ascii(std::string_view(it->second).substr(8));
    int n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc{} || end != rest.data() + rest.size() || rest.empty() || !is_digit(rest[0]) || n > 255)
      return std::nullopt;
    return n == 0 ? 1 : std::min(n, 3);
  }

  void unicode_escape(std::int32_t n) {
    // Values above 32767 are commonly written as negative 16-bit numbers, so -10179 stands for
    // 55357, or 0xD83D.
    std::int64_t value = n < 0 ? std::int64_t(n) + 65536 : n;
    Frame& f = top();
    if (value >= 0xD800 && value <= 0xDBFF) {
      // The first half of a pair prints nothing and waits for the second, while its own fallback
      // is dropped as usual.
      high_surrogate_ = static_cast<char32_t>(value);
      uc_pending_ = f.skip;
      return;
    }
    char32_t c = 0xFFFD;
    if (value >= 0xDC00 && value <= 0xDFFF) {
      // Joins the halves: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A second half
      // alone stays the replacement character.
      if (high_surrogate_) c = 0x10000 + ((*high_surrogate_ - 0xD800) << 10) + (static_cast<char32_t>(value) - 0xDC00);
    } else if (value >= 0 && value <= 0x10FFFF) {
      c = static_cast<char32_t>(value);
    }
    emit_text(utf8_of(c));
    // A waiting first half is given up after any other escape, so it cannot pair with a later one.
    high_surrogate_.reset();
    top().at_start = false;
    // Set after emitting, so the count applies to the characters that follow this escape.
    uc_pending_ = top().skip;
  }

  void set_code_page(std::int32_t n) {
    auto label = code_page_label(n);
    if (label) {
      import::TextDecoder next{std::string(*label)};
      // A label the decoder cannot use is treated like an unknown page: a warning, then
      // Windows-1252.
      if (next.usable()) {
        decoder_ = std::move(next);
        return;
      }
    }
    warnings_.push_back({ImportIssueKind::encoding, fmt::format("code page {}: read as Windows-1252", n)});
    decoder_ = import::TextDecoder(std::string("windows-1252"));
  }

  // --- closing groups ------------------------------------------------------------

  void close_object(const Frame& popped) {
    // The closed frame is already off the stack, so this is the container around the object.
    const std::size_t parent = top().container;
    switch (popped.opened) {
      case Opened::none: return;
      case Opened::footnote: {
        // Stored first, so the new size is the number: the first note gets [^1]. A note nested in
        // another closes earlier and takes the lower number.
        footnotes_.push_back(trimmed(render_markdown(containers_[popped.object], RenderMode::inline_text)));
        push_text(containers_[parent], fmt::format("[^{}]", footnotes_.size()));
        return;
      }
      case Opened::annotation: {
        std::string text = trimmed(render_markdown(containers_[popped.object], RenderMode::inline_text));
        if (!text.empty()) push_text(containers_[parent], "{>>" + text + "<<}");
        return;
      }
      case Opened::field: {
        std::string out = field_output(fields_[popped.object]);
        if (!out.empty()) push_text(containers_[parent], std::move(out));
        return;
      }
      case Opened::picture: return close_picture(pictures_[popped.object], parent);
      case Opened::picture_name: {
        const std::string name(trim_ascii(picture_names_[popped.object]));
        if (!name.empty()) {
          if (auto md = sink_(NamedPicture{name})) push_picture_block(containers_[parent], std::move(*md));
        }
        strip_placeholder_ = true;
        return;
      }
    }
  }

  static std::string trimmed(std::string_view s) { return unicode::trim_white_space(s); }

  std::string field_output(const Field& field) {
    const std::string shown = render_markdown(containers_[field.result], RenderMode::inline_text);
    const bool shown_blank = trimmed(shown).empty();
    std::string_view inst = trim_ascii(field.instruction);
    std::string address;
    if (inst.starts_with("HYPERLINK")) {
      std::string_view rest = trim_ascii(inst.substr(9));
      if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        // Without a closing quote the address runs to the end of the instruction.
        address = std::string(rest.substr(0, rest.find('"')));
      } else {
        std::size_t end = 0;
        while (end < rest.size() && !(rest[end] == ' ' || rest[end] == '\t' || rest[end] == '\n' ||
                                      rest[end] == '\r' || rest[end] == '\f' || rest[end] == '\v'))
          ++end;
        address = std::string(rest.substr(0, end));
      }
    }
    if (address.starts_with("scrivcmt://")) {
      std::string key(trim_ascii(std::string_view(address).substr(11)));
      // Keys are looked up in ASCII capitals, so letters in the table's keys must be capitals to
      // match.
      std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
      auto it = comments_.find(key);
      // A link to an unknown comment leaves just its visible text.
      if (it == comments_.end()) return shown;
      const std::string comment = comment_text(it->second.text);
      // A comment marked as a footnote joins the same numbered list as the notes in the text.
      if (it->second.footnote) {
        footnotes_.push_back(comment);
        return shown + fmt::format("[^{}]", footnotes_.size());
      }
      if (!shown_blank) return "{==" + shown + "==}{>>" + comment + "<<}";
      return "{>>" + comment + "<<}";
    }
    if (!address.empty() && !shown_blank) {
      std::string target = address;
      // Blanks, parentheses and angle brackets would break a bare Markdown target, so it is
      // wrapped in angle brackets and its own are escaped: "a b<c" becomes "<a b%3Cc>".
      if (target.find_first_of(" ()<>") != std::string::npos) {
        std::string wrapped;
        for (char c : target) {
          if (c == '<') wrapped += "%3C";
          else if (c == '>') wrapped += "%3E";
          else wrapped += c;
        }
        target = "<" + wrapped + ">";
      }
      return "[" + shown + "](" + target + ")";
    }
    // Unrecognised fields, and links without visible text, fall back to the rendered result.
    return shown;
  }

  static std::string comment_text(std::string_view rtf) {
    // The empty table means a comment cannot pull in further comments, which ends the recursion.
    // Both objects are static because the reader keeps references to them.
    static const CommentTable kNone;
    static const PictureSink kDrop = drop_picture;
    RtfOutput nested = Reader(kNone, kDrop).run(rtf);
    std::string out;
    std::string_view md = nested.markdown;
    bool first = true;
    for (;;) {
      // Joins the paragraphs with single spaces, so that the comment fits inside inline marks:
      // "a", a blank line and "b" become "a b".
      const std::size_t at = md.find("\n\n");
      if (!first) out += ' ';
      first = false;
      out += trimmed(md.substr(0, at));
      if (at == std::string_view::npos) break;
      md.remove_prefix(at + 2);
    }
    return out;
  }

  void close_picture(const Picture& p, std::size_t parent) {
    if (p.format == PictureFormat::unsupported) {
      warnings_.push_back({ImportIssueKind::image_unsupported, "a picture in EMF, WMF or PICT format"});
      return;
    }
    if (p.format == PictureFormat::none) {
      warnings_.push_back({ImportIssueKind::image_unsupported, "a picture in an unknown format"});
      return;
    }
    std::string bytes = p.binary;
    if (bytes.empty()) {
      // Rounds down to whole pairs, so a lone last digit is dropped: "89504" yields two bytes.
      const std::size_t even = p.hex.size() & ~std::size_t{1};
      bytes.reserve(even / 2);
      for (std::size_t i = 0; i < even; i += 2) {
        const int hi = hex_value(p.hex[i]), lo = hex_value(p.hex[i + 1]);
        // A pair with an invalid digit is left out whole, and reading goes on at the next pair.
        if (hi >= 0 && lo >= 0) bytes += static_cast<char>(hi * 16 + lo);
      }
    }
    EmbeddedPicture pic{std::move(bytes), p.format == PictureFormat::png ? "png" : "jpg"};
    if (auto md = sink_(pic)) push_picture_block(containers_[parent], std::move(*md));
  }

  const CommentTable& comments_;
  const PictureSink& sink_;
  std::string_view input_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  Frame outermost_;
  // Index 0 is the document; the others belong to notes and field results and stay until the
  // reader is gone.
  std::vector<RtfContainer> containers_;
  // Undecoded bytes from text and hex tokens, waiting for flush.
  std::string pending_;
  import::TextDecoder decoder_;
  std::uint32_t uc_pending_ = 0;
  std::vector<std::string> footnotes_;
  std::vector<Field> fields_;
  std::vector<Picture> pictures_;
  std::vector<std::string> picture_names_;
  std::map<std::int32_t, std::string> styles_;
  std::string style_buffer_;
  std::optional<std::int32_t> pending_style_;
  std::optional<char32_t> high_surrogate_;
  // Open braces beyond the depth limit that have no frame on the stack.
  std::size_t ignored_braces_ = 0;
  bool strip_placeholder_ = false;
  bool ended_ = false;
  bool structural_reported_ = false;
  std::vector<RtfWarning> warnings_;
};

bool is_rtf_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

RtfOutput read_plain(std::string_view bytes) {
  std::string text = import::utf8_lossy(bytes);
  std::vector<RtfContainer> containers;
  new_container(containers);
  std::string_view rest = text;
  for (;;) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A CR is removed only as part of CR LF; one at the end of the last line has no LF and stays.
    if (line.ends_with('\r') && lf != std::string_view::npos) line.remove_suffix(1);
    push_styled_text(containers[0], line, false, false, false);
    end_paragraph(containers[0]);
    // Tested after the line is added, so a last line without a line feed is kept.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  RtfOutput out;
  out.markdown = assemble_output(render_markdown(containers[0], RenderMode::document), {});
  out.warnings.push_back({ImportIssueKind::malformed, "not an RTF file: read as plain text"});
  return out;
}

}  // namespace

// A sink for callers that want no pictures: none tells the reader to insert nothing.
std::optional<std::string> drop_picture(const RtfPictureRef&) { return std::nullopt; }

RtfOutput read_rtf(std::string_view bytes, const CommentTable& comments, const PictureSink& pictures) {
  std::size_t start = 0;
  while (start < bytes.size() && (is_rtf_space(bytes[start]) || bytes[start] == '\xEF' || bytes[start] == '\xBB' ||
                                  bytes[start] == '\xBF'))
    ++start;
  // Leading blanks and byte order mark bytes are passed over for this test. Plain text still gets
  // the full input, while the reader starts at the brace.
  if (!bytes.substr(start).starts_with("{\\rtf")) return read_plain(bytes);
  return Reader(comments, pictures).run(bytes.substr(start));
}

}  // namespace zazuv::rtf
