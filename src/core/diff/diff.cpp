#include "core/diff/diff.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "core/diff/myers.hpp"
#include "core/diff/token_starts.hpp"
#include "core/text/char_class.hpp"
#include "core/text/counts.hpp"

namespace zazuv::diff {
namespace {

// A text cut into tokens, each as its number (16 or 32 bits wide); a
// token's text is the interner's (every token of one number reads the same).
template <typename Id>
struct TokenText {
  std::string_view text;
  std::span<const Id> ids;
};

// Token texts as small numbers, equal texts the same number, so that the
// comparison works on integers: an open-addressing table over the texts,
// which stay where they are, and a plain table for one-byte tokens (most
// blanks). Numbers go out in the order the texts are first seen.
class Interner {
 public:
  Interner() : slots_(1024), mask_(1023) { bytes_.fill(kUnseen); }

  // `t` lies in a text that can be read up to `readable_end`.
  [[gnu::always_inline]] std::uint32_t id_of(std::string_view t, const char* readable_end) {
    if (t.size() == 1) {
      std::uint32_t& id = bytes_[static_cast<unsigned char>(t[0])];
      if (id == kUnseen) id = add(t);
      return id;
    }
    const std::uint64_t h = hash(t, readable_end);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.size == 0) return insert(s, h, t);
      // Up to eight bytes the hash is one to one for a given size.
      if (s.hash == h && s.size == t.size() && (t.size() <= 8 || std::memcmp(s.data, t.data(), t.size()) == 0))
        return s.id;
    }
  }

  std::size_t count() const { return texts_.size(); }
  // The text of a number, and its length in bytes.
  std::string_view text_of(std::uint32_t id) const { return texts_[id]; }
  const std::uint32_t* lengths() const { return lengths_.data(); }

 private:
  static constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();

  // Tokens are never empty, so a zero size marks a free slot.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = 0;
    std::size_t size = 0;
    const char* data = nullptr;
  };

  [[gnu::noinline]] std::uint32_t insert(Slot& s, std::uint64_t h, std::string_view t) {
    s = {h, add(t), t.size(), t.data()};
    const std::uint32_t id = s.id;
    if (++used_ * 2 > slots_.size()) grow();
    return id;
  }

  [[gnu::noinline]] std::uint32_t add(std::string_view t) {
    texts_.push_back(t);
    lengths_.push_back(static_cast<std::uint32_t>(t.size()));
    return static_cast<std::uint32_t>(texts_.size() - 1);
  }

  // The last 1 to 7 bytes of a token as a number, the bytes past it zero.
  // One 8-byte read where the text has room for it.
  static std::uint64_t tail(const char* p, std::size_t n, const char* readable_end) {
    std::uint64_t w = 0;
    if constexpr (std::endian::native == std::endian::little) {
      if (readable_end - p >= 8) {
        std::memcpy(&w, p, 8);
        return w & ((std::uint64_t{1} << (8 * n)) - 1);
      }
    }
    std::memcpy(&w, p, n);
    return w;
  }

  static std::uint64_t hash(std::string_view t, const char* readable_end) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = t.size() * kMul;
    std::size_t i = 0;
    for (; i + 8 <= t.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, t.data() + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (i < t.size()) h = (h ^ tail(t.data() + i, t.size() - i, readable_end)) * kMul;
    return h ^ (h >> 32);
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.size == 0) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].size != 0) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::array<std::uint32_t, 256> bytes_;
  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t used_ = 0;
  std::vector<std::string_view> texts_;
  std::vector<std::uint32_t> lengths_;
};

// Numbers the tokens of `text` into `out`, which has room for text.size()
// of them (no token is empty), and gives their count; none when a number
// does not fit in Id.
template <typename Id>
std::optional<std::size_t> cut(std::string_view text, DiffGranularity granularity, Interner& interner, Id* out) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  Id* ids = out;
  each_token(text, granularity, [&](std::size_t from, std::size_t to) {
    *ids++ = static_cast<Id>(interner.id_of(std::string_view(begin + from, to - from), end));
  });
  // Numbers are given in order from 0, so the count of them tells whether
  // every one fitted.
  if (interner.count() > std::size_t{std::numeric_limits<Id>::max()} + 1) return std::nullopt;
  return static_cast<std::size_t>(ids - out);
}

// A stretch of the edit script: `old_size` old tokens from `old_at` and
// `new_size` new ones from `new_at`. Equal stretches pair the two one to one;
// a change deletes its old tokens and inserts its new ones.
struct Stretch {
  bool equal;
  std::size_t old_at, old_size;
  std::size_t new_at, new_size;
};

// The script as alternating stretches: each change holds the deletions and
// insertions that stand together between two unchanged tokens.
std::vector<Stretch> stretches(const ChangeMarks& marks) {
  const std::size_t n = marks.old_changed.size();
  const std::size_t m = marks.new_changed.size();
  std::vector<Stretch> out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::size_t i0 = i, j0 = j;
    while (i < n && marks.old_changed[i] != 0) ++i;
    while (j < m && marks.new_changed[j] != 0) ++j;
    if (i > i0 || j > j0) out.push_back({false, i0, i - i0, j0, j - j0});
    const std::size_t e0 = i;
    while (i < n && j < m && marks.old_changed[i] == 0 && marks.new_changed[j] == 0) ++i, ++j;
    if (i > e0) out.push_back({true, e0, i - e0, j - (i - e0), i - e0});
  }
  return out;
}

// Moves a change that only deletes (or only inserts) later while its first
// token reads the same as the equal token after it, so that in a row of
// repeated tokens the change sits last. A change that comes to touch the
// next one joins it; the two are moved on together only when the first went
// further than its own length.
template <typename Id>
std::vector<Stretch> slide_changes(std::vector<Stretch> in, const TokenText<Id>& old_t, const TokenText<Id>& new_t) {
  std::vector<Stretch> out;
  out.reserve(in.size());
  auto append_equal = [&out](std::size_t old_at, std::size_t new_at, std::size_t size) {
    if (size == 0) return;
    if (!out.empty() && out.back().equal) {
      out.back().old_size += size;
      out.back().new_size += size;
    } else {
      out.push_back({true, old_at, size, new_at, size});
    }
  };
  std::size_t s = 0;
  while (s < in.size()) {
    const Stretch c = in[s];
    if (c.equal) {
      append_equal(c.old_at, c.new_at, c.old_size);
      ++s;
      continue;
    }
    if ((c.old_size != 0 && c.new_size != 0) || s + 1 == in.size()) {
      out.push_back(c);
      ++s;
      continue;
    }
    const Stretch next = in[s + 1];  // equal: stretches alternate
    // Step t compares the change's token t with the equal run's token t.
    std::size_t t = 0;
    if (c.new_size == 0) {
      while (t < next.old_size && old_t.ids[c.old_at + t] == old_t.ids[next.old_at + t]) ++t;
    } else {
      while (t < next.old_size && new_t.ids[c.new_at + t] == old_t.ids[next.old_at + t]) ++t;
    }
    append_equal(c.old_at, c.new_at, t);
    Stretch moved = c;
    moved.old_at += t;
    moved.new_at += t;
    if (t < next.old_size) {
      out.push_back(moved);
      append_equal(next.old_at + t, next.new_at + t, next.old_size - t);
      s += 2;
    } else if (s + 2 == in.size()) {
      out.push_back(moved);
      s += 2;
    } else {
      // The equal run is used up and the following change joins this one.
      moved.old_size += in[s + 2].old_size;
      moved.new_size += in[s + 2].new_size;
      if (t > c.old_size + c.new_size) {
        in[s + 2] = moved;  // looked at again, as one change
        s += 2;
      } else {
        out.push_back(moved);
        s += 3;
      }
    }
  }
  return out;
}

bool all_white(std::string_view token) {
  for (std::size_t i = 0; i < token.size();) {
    const text::Decoded d = text::decode_at(token, i);
    if (!text::is_white_space(d.cp)) return false;
    i += d.len;
  }
  return true;
}

// Equal runs of blanks alone between two changes become part of the
// change; the changes either side and the blanks are then one change.
template <typename Id>
std::vector<Stretch> fold_blank_gaps(const std::vector<Stretch>& in, const TokenText<Id>& old_t, const Interner& interner) {
  // Whether a token is all blanks, asked once per distinct token text.
  std::vector<std::int8_t> white(interner.count(), -1);
  auto is_blank = [&](std::size_t t) {
    const std::uint32_t id = old_t.ids[t];
    std::int8_t& w = white[id];
    if (w < 0) w = all_white(interner.text_of(id)) ? 1 : 0;
    return w == 1;
  };
  std::vector<Stretch> out;
  out.reserve(in.size());
  for (std::size_t s = 0; s < in.size(); ++s) {
    Stretch c = in[s];
    if (c.equal && s > 0 && s + 1 < in.size()) {
      bool blank = true;
      for (std::size_t t = c.old_at; blank && t < c.old_at + c.old_size; ++t) blank = is_blank(t);
      if (blank) c.equal = false;
    }
    if (!c.equal && !out.empty() && !out.back().equal) {
      out.back().old_size += c.old_size;
      out.back().new_size += c.new_size;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Byte offsets of a text's tokens, found by adding up their lengths while
// walking forward through the text.
template <typename Id>
class Offsets {
 public:
  Offsets(const TokenText<Id>& t, const std::uint32_t* lengths) : ids_(t.ids.data()), lengths_(lengths) {}

  // The offset of token `t`, at or after the last one asked for.
  std::size_t at(std::size_t t) {
    std::size_t offset = offset_;
    for (std::size_t k = token_; k < t; ++k) offset += lengths_[ids_[k]];
    token_ = t;
    offset_ = offset;
    return offset;
  }

  // Moves on over `tokens` tokens that take `bytes` bytes.
  void skip(std::size_t tokens, std::size_t bytes) {
    token_ += tokens;
    offset_ += bytes;
  }

 private:
  const Id* ids_;
  const std::uint32_t* lengths_;
  std::size_t token_ = 0;
  std::size_t offset_ = 0;
};

// The stretches cover both texts in order, one after the other.
template <typename Id>
std::vector<DiffOp> build_ops(const std::vector<Stretch>& in, const TokenText<Id>& old_t, const TokenText<Id>& new_t,
                              const Interner& interner) {
  std::vector<DiffOp> ops;
  ops.reserve(in.size() + in.size() / 2);
  Offsets<Id> old_at(old_t, interner.lengths());
  Offsets<Id> new_at(new_t, interner.lengths());
  auto text = [](const TokenText<Id>& t, Offsets<Id>& at, std::size_t from, std::size_t size) {
    const std::size_t begin = at.at(from);
    return std::string(t.text.substr(begin, at.at(from + size) - begin));
  };
  for (const Stretch& c : in) {
    if (c.equal) {
      // The same tokens on both sides, so the same bytes.
      ops.push_back({DiffOpKind::equal, text(old_t, old_at, c.old_at, c.old_size)});
      new_at.at(c.new_at);
      new_at.skip(c.new_size, ops.back().text.size());
      continue;
    }
    if (c.old_size > 0) ops.push_back({DiffOpKind::delete_, text(old_t, old_at, c.old_at, c.old_size)});
    if (c.new_size > 0) ops.push_back({DiffOpKind::insert, text(new_t, new_at, c.new_at, c.new_size)});
  }
  return ops;
}

void add(Counts& total, const Counts& more) {
  total.words += more.words;
  total.chars += more.chars;
}

}  // namespace

std::vector<DiffOp> diff_ops(std::string_view old_text, std::string_view new_text, DiffGranularity granularity) {
  Interner interner;
  auto ops = [&]<typename Id>(TokenText<Id> old_t, TokenText<Id> new_t, const ChangeMarks& marks) {
    return build_ops(fold_blank_gaps(slide_changes(stretches(marks), old_t, new_t), old_t, interner), old_t, new_t,
                     interner);
  };
  // Most texts have fewer than 65,536 different tokens: numbered in 16 bits,
  // where the search reads them.
  NarrowTokens old_narrow(old_text.size(), 0);
  if (const auto old_count = cut(old_text, granularity, interner, old_narrow.data())) {
    old_narrow.set_size(*old_count);
    NarrowTokens new_narrow(new_text.size(), *old_count + 2);
    if (const auto new_count = cut(new_text, granularity, interner, new_narrow.data())) {
      new_narrow.set_size(*new_count);
      const ChangeMarks marks = myers_marks(old_narrow, new_narrow);
      return ops(TokenText<std::uint16_t>{old_text, {old_narrow.data(), *old_count}},
                 TokenText<std::uint16_t>{new_text, {new_narrow.data(), *new_count}}, marks);
    }
  }
  // Numbers already given stay the same when the texts are cut again.
  const std::unique_ptr<std::uint32_t[]> old_ids(new std::uint32_t[old_text.size()]);
  const std::unique_ptr<std::uint32_t[]> new_ids(new std::uint32_t[new_text.size()]);
  const TokenText<std::uint32_t> old_t{old_text, {old_ids.get(), *cut(old_text, granularity, interner, old_ids.get())}};
  const TokenText<std::uint32_t> new_t{new_text, {new_ids.get(), *cut(new_text, granularity, interner, new_ids.get())}};
  return ops(old_t, new_t, myers_marks(old_t.ids, new_t.ids));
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
