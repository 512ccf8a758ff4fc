/*
 * Reads a date as a person types it and turns it into a DayInstant. parse_typed_date first offers
 * the text to the canonical reader, then once more after stripping marks such as "c.", and only
 * after that folds it, scans it into tokens, gathers them into a Reading and resolves that against
 * the working calendar. Calendar names and typed text both pass through normalize_name, so they
 * can be compared code point by code point. The folded names are kept in a small cache per thread.
 * instant_from_story_keys applies the same readers to a scene's two stored keys.
 */
#include "core/calendar/typed_date.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

#include "base/unicode.hpp"
#include "core/calendar/stored_date.hpp"
#include "core/calendar/stored_instant.hpp"
#include "core/calendar/text_scan.hpp"

namespace zazuv::calendar {
namespace {

// Tried in this order, so the dotted forms must precede the bare ones: if "c" came before "c.",
// the text "c. 1850" would be left as ". 1850". Entries must be lower case, because only the typed
// text is folded when they are compared.
constexpr std::array<std::string_view, 9> kCircaPrefixes = {"~",       "c.",        "ca.",    "circa", "c",
                                                            "ca",      "sekitar",   "kira-kira", "around"};

bool is_alnum_cp(char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; }
bool is_letter_cp(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

enum class TokenKind : std::uint8_t { Number, Time, Month, Era, EraWord, DayWord, Word };

struct DateToken {
  TokenKind kind = TokenKind::Word;
  std::int64_t number = 0;     // Number
  std::uint32_t value = 0;     // Time: minutes; Month: 1-based month; Era: index
  std::u32string word;         // Word
};

struct VocabEntry {
  std::u32string name;
  TokenKind kind;
  std::uint32_t value;
};

// Lists month and era names for scan, which takes the first entry that fits. Longer names come
// first so that a short name cannot win over a longer one that begins with it. The stable sort
// keeps months ahead of eras of equal length. A month's value counts from 1, while an era's is its
// index in eras(cal).
std::vector<VocabEntry> build_vocabulary(const WorkingCalendar& cal, const std::vector<std::vector<std::string>>& months,
                                         const std::vector<CalendarEra>& eras) {
  std::vector<VocabEntry> out;
  for (std::size_t k = 0; k < months.size(); ++k) {
    for (const std::string& name : months[k]) {
      out.push_back({unicode::to_utf32(normalize_name(name)), TokenKind::Month, static_cast<std::uint32_t>(k + 1)});
    }
  }
  for (std::size_t i = 0; i < eras.size(); ++i) {
    out.push_back({unicode::to_utf32(normalize_name(eras[i].name)), TokenKind::Era, static_cast<std::uint32_t>(i)});
  }
  (void)cal;
  std::erase_if(out, [](const VocabEntry& e) { return e.name.empty(); });
  std::stable_sort(out.begin(), out.end(),
                   [](const VocabEntry& a, const VocabEntry& b) { return a.name.size() > b.name.size(); });
  return out;
}

// The names a calendar's dates are read with, folded once: a calendar's
// names never change, and a custom one is held by its compiled form.
struct ReadingTables {
  WorkingCalendar::Kind kind;
  CalendarSystem system;
  std::int64_t anchor;
  // Owning the compiled form keeps its address from being reused while this entry lives, which is
  // what makes the pointer comparison in serves() reliable.
  std::shared_ptr<const custom::CompiledCustomCalendar> custom;
  bool indonesian;
  std::vector<VocabEntry> vocab;
  // The outer index is the month number minus one. scan uses these names to match abbreviations.
  std::vector<std::vector<std::u32string>> folded_months;

  bool serves(const WorkingCalendar& cal) const {
    return kind == cal.kind && system == cal.system && anchor == cal.anchor && custom == cal.custom &&
           indonesian == cal.indonesian;
  }
};

// The reference points into this thread's cache. A later call for a calendar not yet held may drop
// the entry, so finish with the tables before asking for others. No lock is needed, as threads do
// not share the cache.
const ReadingTables& reading_tables(const WorkingCalendar& cal) {
  // A few calendars per thread: a project's own and the real ones it shows.
  thread_local std::deque<ReadingTables> held;
  for (const ReadingTables& t : held) {
    if (t.serves(cal)) return t;
  }
  const auto months = reading_month_names(cal);
  ReadingTables t{cal.kind, cal.system, cal.anchor, cal.custom, cal.indonesian,
                  build_vocabulary(cal, months, eras(cal)), {}};
  t.folded_months.reserve(months.size());
  for (const auto& group : months) {
    auto& names = t.folded_months.emplace_back();
    for (const std::string& name : group) names.push_back(unicode::to_utf32(normalize_name(name)));
  }
  // Holds at most four entries. A hit does not move an entry, so the one dropped is the one built
  // first, not the one used least recently.
  if (held.size() >= 4) held.pop_back();
  held.push_front(std::move(t));
  return held.front();
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The code point that starts at `pos` of UTF-8 text.
char32_t code_point_at(std::string_view text, std::size_t pos) {
  // Four bytes are enough for the longest UTF-8 code point; whatever else falls into the slice is
  // ignored.
  const std::u32string one = unicode::to_utf32(text.substr(pos, 4));
  return one.empty() ? U'\0' : one.front();
}

std::string_view skip_white_space_front(std::string_view s) {
  while (!s.empty()) {
    const char32_t c = code_point_at(s, 0);
    if (!unicode::is_white_space(c)) break;
    std::string one;
    // The code point is encoded again to learn how many bytes to drop, since white space outside
    // ASCII takes more than one.
    unicode::append_utf8(one, c);
    s.remove_prefix(one.size());
  }
  return s;
}

// Removes the approximation prefixes; true when one was found.
bool strip_circa_prefixes(std::string_view& text) {
  bool circa = false;
  // Starts over after each hit so that stacked marks all go: "~ca. 1850" loses "~", then "ca.",
  // and leaves "1850".
  for (bool again = true; again;) {
    again = false;
    for (std::string_view p : kCircaPrefixes) {
      if (!starts_with_ascii_nocase(text, p)) continue;
      const bool ends_here = text.size() == p.size();
      // A prefix made of letters must end at a word boundary, so "circa 1850" is stripped but
      // "circadian" is not. "~" and the dotted forms may touch what follows, as in "c.1850".
      if (!ends_here && p.back() != '.' && p != "~" && is_alnum_cp(code_point_at(text, p.size()))) continue;
      text = skip_white_space_front(text.substr(p.size()));
      circa = true;
      again = true;
      break;
    }
  }
  return circa;
}

// Matches whole names only at their end: "may" does not match inside "mayor". The caller checks
// the boundary in front.
bool starts_here(const std::u32string& text, std::size_t pos, const std::u32string& name) {
  if (text.compare(pos, name.size(), name) != 0) return false;
  const std::size_t end = pos + name.size();
  return end == text.size() || !is_alnum_cp(text[end]);
}

std::optional<std::uint64_t> digits_value(std::u32string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char32_t c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<std::uint64_t>(c - U'0'), &v)) {
      return std::nullopt;
    }
  }
  return v;
}

using Tokens = std::vector<DateToken>;

// Expects text already folded by normalize_name, like the names it is compared with. At each
// position it tries a full name, then a number or time, then a plain word, and each branch moves
// `i` forward, so the loop ends.
std::expected<Tokens, std::string> scan(const std::u32string& text, const std::vector<VocabEntry>& vocab,
                                        const std::vector<std::vector<std::u32string>>& month_names) {
  Tokens tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = text[i];
    if (unicode::is_white_space(c) || c == U'/' || c == U',') {
      ++i;
      continue;
    }
    // Full names are tried before words are cut at white space, which lets a name of several words
    // match as one token. The check on the preceding code point stops a match from starting in the
    // middle of a word.
    if ((i == 0 || !is_alnum_cp(text[i - 1])) && is_letter_cp(c)) {
      const auto hit = std::find_if(vocab.begin(), vocab.end(),
                                    [&](const VocabEntry& e) { return starts_here(text, i, e.name); });
      if (hit != vocab.end()) {
        tokens.push_back({hit->kind, 0, hit->value, {}});
        i += hit->name.size();
        continue;
      }
    }
    // A minus belongs to a number only when a digit follows directly; otherwise it falls through
    // to the word branch.
    if (is_ascii_digit(c) || (c == U'-' && i + 1 < n && is_ascii_digit(text[i + 1]))) {
      const std::size_t start = i;
      std::size_t j = c == U'-' ? i + 1 : i;
      while (j < n && is_ascii_digit(text[j])) ++j;
      if (j + 1 < n && text[j] == U':' && is_ascii_digit(text[j + 1])) {
        std::size_t k = j + 1;
        while (k < n && is_ascii_digit(text[k])) ++k;
        // A minus in front leaves the hours empty, so "-9:30" is refused as a bad time. "9:30"
        // gives 9 * 60 + 30 = 570, with both steps checked for overflow. The length of the day is
        // checked later, in parse_typed_date.
        const auto hours = c == U'-' ? std::nullopt : digits_value(std::u32string_view(text).substr(start, j - start));
        const auto minutes = digits_value(std::u32string_view(text).substr(j + 1, k - j - 1));
        std::uint32_t total = 0;
        if (!hours || *hours > std::numeric_limits<std::uint32_t>::max() || !minutes || *minutes > 59 ||
            __builtin_mul_overflow(static_cast<std::uint32_t>(*hours), 60u, &total) ||
            __builtin_add_overflow(total, static_cast<std::uint32_t>(*minutes), &total)) {
          return std::unexpected(std::string("bad time"));
        }
        tokens.push_back({TokenKind::Time, 0, total, {}});
        i = k;
        continue;
      }
      const auto magnitude = digits_value(std::u32string_view(text).substr(c == U'-' ? start + 1 : start,
                                                                          j - (c == U'-' ? start + 1 : start)));
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      // The lowest 64-bit value has a magnitude one above the highest, hence the extra 1 for
      // negative numbers. The unsigned subtraction below then reaches it without signed overflow.
      if (!magnitude || *magnitude > kMax + (c == U'-' ? 1 : 0)) {
        return std::unexpected(std::string("that number is too large"));
      }
      const std::int64_t value = c == U'-' ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
      tokens.push_back({TokenKind::Number, value, 0, {}});
      i = j;
      continue;
    }
    std::size_t j = i;
    while (j < n && !unicode::is_white_space(text[j]) && text[j] != U',') ++j;
    std::u32string word = text.substr(i, j - i);
    i = j;
    while (!word.empty() && word.back() == U'.') word.pop_back();
    if (word.empty()) continue;
    // Takes abbreviations, so "sept." loses its dot and matches a month named "september". Fewer
    // than three characters are not tried, and when several months share the beginning the
    // earliest wins.
    if (word.size() >= 3) {
      bool found = false;
      for (std::size_t m = 0; m < month_names.size() && !found; ++m) {
        for (const std::u32string& name : month_names[m]) {
          if (name.compare(0, word.size(), word) == 0 && name.size() >= word.size()) {
            tokens.push_back({TokenKind::Month, 0, static_cast<std::uint32_t>(m + 1), {}});
            found = true;
            break;
          }
        }
      }
      if (found) continue;
    }
    if (word == U"era") {
      tokens.push_back({TokenKind::EraWord, 0, 0, {}});
    } else if (word == U"day" || word == U"hari") {
      tokens.push_back({TokenKind::DayWord, 0, 0, {}});
    } else {
      tokens.push_back({TokenKind::Word, 0, 0, std::move(word)});
    }
  }
  return tokens;
}

// Gathers what the tokens said, without regard to order except for positions, which are indexes
// into the token list. They later tell whether a number stood before or after the month name.
struct Reading {
  std::vector<std::pair<std::int64_t, std::size_t>> numbers;  // value, position
  std::optional<std::uint32_t> minute;
  std::optional<std::uint32_t> month;
  std::size_t month_position = 0;
  std::optional<std::uint32_t> era;
  bool era_word = false;
  bool day_word = false;
};

std::expected<Reading, std::string> read_tokens(const Tokens& tokens, ReadMode mode) {
  Reading r;
  for (std::size_t pos = 0; pos < tokens.size(); ++pos) {
    const DateToken& t = tokens[pos];
    switch (t.kind) {
      // Numbers add up in order, while a second time, month or era replaces the first. How many
      // numbers are acceptable is left to read_relative and read_dated.
      case TokenKind::Number: r.numbers.emplace_back(t.number, pos); break;
      case TokenKind::Time: r.minute = t.value; break;
      case TokenKind::Month:
        r.month = t.value;
        r.month_position = pos;
        break;
      case TokenKind::Era: r.era = t.value; break;
      case TokenKind::EraWord: r.era_word = true; break;
      case TokenKind::DayWord: r.day_word = true; break;
      case TokenKind::Word:
        // Lenient mode drops the word and reads on with the other tokens.
        if (mode == ReadMode::Strict) return std::unexpected("unrecognised word: " + unicode::to_utf8(t.word));
        break;
    }
  }
  return r;
}

std::expected<DayInstant, std::string> read_relative(const WorkingCalendar& cal, const Reading& r, bool circa) {
  if (r.month || r.era) return std::unexpected(std::string("a relative calendar counts days only"));
  if (r.numbers.size() != 1) return std::unexpected(std::string("write a day number, like Day 3"));
  std::int64_t day = 0;
  // Day 1 is the anchor itself, hence the subtraction: with an anchor of 100, "Day 3" is day 102.
  // The word "day" is not required, so a lone number works too.
  if (__builtin_add_overflow(cal.anchor, r.numbers[0].first, &day) || __builtin_sub_overflow(day, 1, &day)) {
    return std::unexpected(std::string("that date is too far away"));
  }
  return finish_instant(day, r.minute, r.minute ? Precision::Minute : Precision::Day, circa);
}

// The number of numbers and the presence of a month name choose the reading: month and one number
// is a month of a year, month and two numbers is a full date, and one number alone is a year or an
// era. Other combinations are refused, as is a time without a full date.
std::expected<DayInstant, std::string> read_dated(const WorkingCalendar& cal, const Reading& r, bool circa) {
  if (r.day_word) return std::unexpected(std::string("Day N needs the Relative calendar"));
  const auto time_needs_date = [] { return std::unexpected(std::string("a time needs a full date")); };
  std::int64_t year = 0;
  std::uint32_t month = 1;
  std::uint32_t day_of_month = 1;
  Precision precision = Precision::Year;
  std::optional<std::uint32_t> minute;
  if (r.month && r.numbers.size() == 1) {
    if (r.minute) return time_needs_date();
    year = r.numbers[0].first;
    month = *r.month;
    precision = Precision::Month;
  } else if (r.month && r.numbers.size() == 2) {
    const auto& [first, first_pos] = r.numbers[0];
    const auto& [second, second_pos] = r.numbers[1];
    (void)first_pos;
    std::int64_t dom = 0;
    // Covers "5 March 1850" and "March 5, 1850": the last number follows the month, so it is the
    // year and the other is the day.
    if (second_pos > r.month_position) {
      dom = first;
      year = second;
    } else if (first < 32) {
      dom = first;
      year = second;
    } else {
      dom = second;
      year = first;
    }
    // Guards only the narrowing to 32 bits; day_of_date below can still refuse the day.
    if (dom < 0 || dom > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(std::string("that day is not in the calendar"));
    }
    day_of_month = static_cast<std::uint32_t>(dom);
    month = *r.month;
    precision = r.minute ? Precision::Minute : Precision::Day;
    minute = r.minute;
  } else if (!r.month && r.numbers.size() == 1) {
    if (r.minute) return time_needs_date();
    year = r.numbers[0].first;
    precision = r.era_word ? Precision::Era : Precision::Year;
  } else {
    return std::unexpected(std::string("could not read that date"));
  }
  std::optional<CalendarEra> era;
  if (r.era) {
    // The index was given out by build_vocabulary from the same eras(cal) list. One out of range
    // leaves the date without an era.
    const auto all = eras(cal);
    if (*r.era < all.size()) era = all[*r.era];
  }
  const auto day = day_of_date(cal, era, year, month, day_of_month);
  if (!day) return std::unexpected(day.error());
  return finish_instant(*day, minute, precision, circa);
}

}  // namespace

// Vocabulary and typed text must both come through here, or names would stop matching. The ASCII
// path and the Unicode path below treat ASCII letters and the apostrophe alike: "Rabi' al-Awwal"
// becomes "rabi al-awwal", and the second path also turns "Shōwa" into "showa".
std::string normalize_name(std::string_view name) {
  // ASCII text, as most typed dates are, lower-cases byte by byte.
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
      if (c == '\'') continue;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
    return out;
  }
  const std::u32string lower = unicode::to_utf32(unicode::to_lower(name));
  std::u32string out;
  out.reserve(lower.size());
  for (char32_t c : lower) {
    if (c == U'\u014D') {
      out.push_back(U'o');
    } else if (c != U'\'' && c != U'\u02BB') {
      out.push_back(c);
    }
  }
  return unicode::to_utf8(out);
}

std::expected<DayInstant, std::string> finish_instant(std::int64_t day, std::optional<std::uint32_t> minute,
                                                      Precision precision, bool circa) {
  // Both read_relative and read_dated end here, so a typed date outside the story range is refused
  // whichever calendar it came from.
  if (!in_story_range(day)) return std::unexpected(std::string("that date is too far away"));
  return DayInstant{day, minute, circa, precision};
}

std::expected<DayInstant, std::string> parse_typed_date(const WorkingCalendar& cal, std::string_view text,
                                                        ReadMode mode) {
  const std::string trimmed = unicode::trim_white_space(text);
  if (trimmed.empty()) return std::unexpected(std::string("empty date"));
  // Canonical text wins over the calendar's own reading. Even a bare "1850" is therefore taken as
  // a Gregorian year, whatever `cal` is.
  if (auto stored = parse_stored_date(trimmed)) return *stored;

  std::string_view rest = trimmed;
  const bool circa = strip_circa_prefixes(rest);
  if (auto stored = parse_stored_date(rest)) {
    // A mark inside the canonical text and one stripped before it count the same, so neither may
    // clear the other. `rest` is a view into `trimmed`, which has to stay alive until the end.
    stored->circa = stored->circa || circa;
    return *stored;
  }

  const ReadingTables& tables = reading_tables(cal);
  const auto tokens = scan(unicode::to_utf32(normalize_name(rest)), tables.vocab, tables.folded_months);
  if (!tokens) return std::unexpected(tokens.error());
  const auto reading = read_tokens(*tokens, mode);
  if (!reading) return std::unexpected(reading.error());
  // Checked against the calendar because the scanner accepts large hours, and before the split so
  // that both kinds of calendar are covered.
  if (reading->minute && *reading->minute >= minutes_per_day(cal)) {
    return std::unexpected(std::string("that time is past the end of the day"));
  }
  if (cal.is_relative()) return read_relative(cal, *reading, circa);
  return read_dated(cal, *reading, circa);
}

// Tries the sources from most to least exact: the whole sort text, the date at its start, the date
// key as canonical text, and last the date key as typed text. The first that can be read wins, and
// a key that is absent or blank is passed over.
std::optional<DayInstant> instant_from_story_keys(const std::optional<std::string>& story_sort,
                                                  const std::optional<std::string>& story_date) {
  const std::string_view sort = story_sort ? trim(*story_sort) : std::string_view{};
  if (!sort.empty()) {
    if (auto read = parse_stored_instant(sort)) return read;
    std::size_t end = 0;
    // Saves the date from a sort text with something added. "1850-03-05-b" stops at "b", then
    // loses the trailing '-', and "1850-03-05" is read.
    while (end < sort.size() && ((sort[end] >= '0' && sort[end] <= '9') || sort[end] == '-' || sort[end] == ':' ||
                                 sort[end] == 'T')) {
      ++end;
    }
    std::string_view head = sort.substr(0, end);
    while (!head.empty() && (head.back() == '-' || head.back() == 'T' || head.back() == ':')) head.remove_suffix(1);
    if (auto read = parse_stored_date(head)) return *read;
  }
  const std::string date = story_date ? unicode::trim_white_space(*story_date) : std::string{};
  if (!date.empty()) {
    if (auto read = parse_stored_date(date)) return *read;
    // Lenient reading lets extra words pass, so "Monday, 5 March 1850" still gives its date.
    if (auto read = parse_typed_date_lenient(gregorian_calendar(false), date)) return *read;
  }
  return std::nullopt;
}

}  // namespace zazuv::calendar
