// The identity step written out directly for the PDFs the engine makes: one
// cross-reference table, no object streams, no encryption, no comments. The
// file is read as objects, changed as set_identity changes it and written
// as QPDFWriter writes it with the options set_identity gives it: objects
// numbered afresh in the order the writer meets them from the trailer's
// /Root, dictionaries by sorted key, stream data as it is, the same
// spacing, a classic cross-reference table and the trailer's /ID. Whatever
// else a file holds makes this writer decline, and qpdf does the work.

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/export/pdf/pdf_meta.hpp"

namespace zazuv::pdf {

namespace direct_identity {
namespace {

// Carries a refusal straight out of the recursive reader and writer, so no level has to pass a
// failure up by hand; the catch blocks turn it into a plain false.
struct Decline {};  // thrown when the file holds what this writer does not handle

[[noreturn]] void decline() { throw Decline{}; }

// The file is read into flat tables of nodes that point into it, not into
// a tree of allocated objects: a tagged book holds some ten thousand
// objects, and building each one's strings and vectors cost more than the
// rest of the step.
struct Node {
  enum class T : std::uint8_t { null, boolean, integer, real, name, string, array, dict, ref } t = T::null;
  // A view and not a copy: it points into the file, into Doc::strings or at a literal, so those
  // bytes have to outlive the node.
  std::string_view s;      // name (with its "/"), string bytes, real as written, "true" or "false"
  long long i = 0;         // integer value, referenced object number
  std::uint32_t first = 0; // array: its items in Doc::items; dict: its members in Doc::members, sorted by key
  std::uint32_t count = 0;
};

struct Member {
  std::string_view key;
  std::uint32_t value;  // a node
};

struct Doc {
  std::vector<Node> nodes;
  std::vector<std::uint32_t> items;
  std::vector<Member> members;
  // A deque, because adding at its end leaves the earlier strings where they are. A growing vector
  // would move short strings, whose bytes can lie inside the string object itself, and the nodes'
  // views would dangle.
  std::deque<std::string> strings;  // decoded string bytes the nodes point at

  const Node& node(std::uint32_t n) const { return nodes[n]; }
  // The member's value node, when the node is a dictionary holding the key.
  const Node* get(std::uint32_t dict, std::string_view key) const {
    // The binary search counts on the members being sorted, as Reader::object() and set() leave
    // them. The pointer returned goes into the nodes table, so hold it only until the next add().
    const Node& d = nodes[dict];
    if (d.t != Node::T::dict) return nullptr;
    const Member* b = members.data() + d.first;
    const Member* e = b + d.count;
    const Member* it = std::lower_bound(b, e, key, [](const Member& m, std::string_view k) { return m.key < k; });
    return it != e && it->key == key ? &nodes[it->value] : nullptr;
  }
  // Sets the key of a dictionary node: its members are copied to the end
  // with the value put in its place.
  void set(std::uint32_t dict, std::string_view key, std::uint32_t value) {
    // Keeps the order get() needs. Setting /Creator on /Author and /Title copies /Author, finds
    // /Title to be greater, puts /Creator and then /Title; an equal key is replaced, as its old
    // member is not copied. The value has to be a node of this same Doc, added before the call.
    Node& d = nodes[dict];
    const std::uint32_t first = static_cast<std::uint32_t>(members.size());
    bool placed = false;
    for (std::uint32_t k = 0; k < d.count; ++k) {
      // Copied by value: the push_back calls below may move the table and leave a reference into
      // it dangling.
      const Member m = members[d.first + k];
      if (!placed && m.key >= key) {
        placed = true;
        members.push_back({key, value});
        if (m.key == key) continue;
      }
      members.push_back(m);
    }
    if (!placed) members.push_back({key, value});
    d.first = first;
    d.count = static_cast<std::uint32_t>(members.size()) - first;
  }
  std::uint32_t add(Node n) {
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  std::uint32_t make_string(std::string_view bytes) {
    Node n;
    n.t = Node::T::string;
    n.s = bytes;
    return add(n);
  }
};

// One slot by object number. A number the table does not have in use stays not present, and the
// Writer declines a reference to it. Stream bytes come from data when replaced is set, and
// otherwise straight from the file.
struct Indirect {
  bool present = false;
  bool stream = false;
  bool replaced = false;
  Doc* doc = nullptr;       // the tables holding its value
  std::uint32_t value = 0;  // a node
  std::string data;         // stream data, when replaced
  std::size_t at = 0;       // else where it is in the file
  std::size_t length = 0;
};

constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
constexpr bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
// Built at compile time, so that the token loops do one lookup a byte instead of up to sixteen
// comparisons. Bytes of 128 and above come out regular.
constexpr std::array<bool, 256> kRegular = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = !is_space(static_cast<char>(c)) && !is_delim(static_cast<char>(c));
  return t;
}();
// Neither white space nor a delimiter: a byte of a token.
inline bool is_regular(char c) { return kRegular[static_cast<unsigned char>(c)]; }

bool digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// The value of at most 15 digits.
long long value_of(std::string_view t) {
  // Fifteen digits stay below 10^15, well inside a long long, so the loop has no overflow check;
  // the callers test digits and length first.
  long long v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  return v;
}

class Reader {
 public:
  Reader(std::string_view b, std::size_t at, Doc& doc) : b_(b), p_(at), doc_(doc) {}
  std::size_t pos() const { return p_; }

  void skip_space() {
    while (p_ < b_.size() && is_space(b_[p_])) ++p_;
    if (p_ < b_.size() && b_[p_] == '%') decline();
  }
  // Takes the word only when it stands whole: "R" does not match the start of "RG". After a
  // mismatch white space has been skipped but the word is still unread, so another keyword or a
  // token can be tried from there.
  bool keyword(std::string_view word) {
    skip_space();
    const std::size_t n = word.size();
    if (b_.compare(p_, n, word) != 0) return false;
    if (p_ + n < b_.size() && is_regular(b_[p_ + n])) return false;
    p_ += n;
    return true;
  }
  std::string_view token() {
    skip_space();
    const std::size_t s = p_;
    while (p_ < b_.size() && is_regular(b_[p_])) ++p_;
    return b_.substr(s, p_ - s);
  }
  long long integer() {
    const std::string_view t = token();
    if (!digits(t) || t.size() > 15) decline();
    return value_of(t);
  }

  std::uint32_t object(int depth = 0) {
    // Bounds the recursion here and also in the Writer, which goes down the same nesting and
    // queues references instead of following them.
    if (depth > 100) decline();
    skip_space();
    if (p_ >= b_.size()) decline();
    const char c = b_[p_];
    Node o;
    if (c == '<' && p_ + 1 < b_.size() && b_[p_ + 1] == '<') {
      p_ += 2;
      // The scratch vector is a stack shared by nested dictionaries: an inner one pushes above
      // this mark and cuts back to its own before it returns. So the members of this one can be
      // stored side by side, although the inner ones went into the table first.
      const std::size_t mark = scratch_members_.size();
      for (;;) {
        skip_space();
        if (b_.compare(p_, 2, ">>") == 0) {
          p_ += 2;
          break;
        }
        if (p_ >= b_.size() || b_[p_] != '/') decline();
        const std::string_view key = name();
        const std::uint32_t value = object(depth + 1);
        scratch_members_.push_back({key, value});
      }
      o.t = Node::T::dict;
      o.first = static_cast<std::uint32_t>(doc_.members.size());
      o.count = static_cast<std::uint32_t>(scratch_members_.size() - mark);
      doc_.members.insert(doc_.members.end(), scratch_members_.begin() + static_cast<std::ptrdiff_t>(mark),
                          scratch_members_.end());
      scratch_members_.resize(mark);
      auto b = doc_.members.begin() + o.first;
      auto by_key = [](const Member& x, const Member& y) { return x.key < y.key; };
      // Most dictionaries are short: sorted in place without a buffer.
      if (o.count <= 32) {
        // An insertion sort up to the end of the table, where this dictionary's members were just
        // put. An empty one starts at b itself, as b + 1 would lie past the end.
        for (auto it = b + (o.count > 0 ? 1 : 0); it < doc_.members.end(); ++it)
          for (auto j = it; j > b && by_key(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      } else {
        std::sort(b, doc_.members.end(), by_key);
      }
      for (auto it = b; it + 1 < doc_.members.end(); ++it)
        if (it->key == (it + 1)->key) decline();  // a key given twice
      return doc_.add(o);
    }
    if (c == '[') {
      ++p_;
      const std::size_t mark = scratch_items_.size();
      for (;;) {
        skip_space();
        if (p_ < b_.size() && b_[p_] == ']') {
          ++p_;
          break;
        }
        const std::uint32_t item = object(depth + 1);
        scratch_items_.push_back(item);
      }
      o.t = Node::T::array;
      o.first = static_cast<std::uint32_t>(doc_.items.size());
      o.count = static_cast<std::uint32_t>(scratch_items_.size() - mark);
      doc_.items.insert(doc_.items.end(), scratch_items_.begin() + static_cast<std::ptrdiff_t>(mark),
                        scratch_items_.end());
      scratch_items_.resize(mark);
      return doc_.add(o);
    }
    if (c == '<') return doc_.make_string(hex_string());
    if (c == '(') return doc_.make_string(literal_string());
    if (c == '/') {
      o.t = Node::T::name;
      o.s = name();
      return doc_.add(o);
    }
    // A stray closing bracket or a brace stops here. Past this line the token has at least one
    // byte, so t[0] below can be read.
    if (is_delim(c)) decline();
    const std::string_view t = token();
    if (t == "true" || t == "false") {
      o.t = Node::T::boolean;
      o.s = t;
      return doc_.add(o);
    }
    if (t == "null") return doc_.add(o);
    const bool sign = t[0] == '-' || t[0] == '+';
    const std::string_view body = t.substr(sign ? 1 : 0);
    if (digits(body)) {
      if (body.size() > 15) decline();
      // "N G R" is a reference.
      if (!sign) {
        // Three tokens have to be looked at before "12" is known to be a number or the start of
        // "12 0 R". In [1 2 3] the 2 passes as a generation but no R follows, so the position goes
        // back to just after the 1.
        const std::size_t save = p_;
        const std::string_view gen = token();
        if (digits(gen)) {
          if (keyword("R")) {
            if (gen != "0") decline();
            o.t = Node::T::ref;
            o.i = value_of(body);
            return doc_.add(o);
          }
        }
        p_ = save;
      }
      o.t = Node::T::integer;
      // The sign is folded into the value, so "+5" is written back as 5, while a real keeps its
      // text as it stands.
      o.i = value_of(body) * (t[0] == '-' ? -1 : 1);
      return doc_.add(o);
    }
    const std::size_t dot = body.find('.');
    // One dot and at least one digit are needed: "5." and ".5" pass, while ".", "1.2.3" and a lone
    // sign do not.
    if (dot == std::string_view::npos || body.find('.', dot + 1) != std::string_view::npos || body.size() < 2) decline();
    for (char d : body)
      if (d != '.' && (d < '0' || d > '9')) decline();
    o.t = Node::T::real;
    o.s = t;
    return doc_.add(o);
  }

 private:
  // A name with its "/".
  std::string_view name() {
    const std::size_t s = p_++;  // the "/"
    while (p_ < b_.size() && is_regular(b_[p_])) {
      const char c = b_[p_];
      // Names that need escaping when written, or carry escapes, are left
      // to qpdf.
      if (c < 33 || c > 126 || c == '#') decline();
      ++p_;
    }
    return b_.substr(s, p_ - s);
  }
  // White space between the digits is skipped, and an odd last digit counts as followed by 0:
  // <414> gives the bytes 0x41 and 0x40.
  std::string_view hex_string() {
    ++p_;
    std::string& out = doc_.strings.emplace_back();
    int nibble = -1;
    for (;; ++p_) {
      if (p_ >= b_.size()) decline();
      const char c = b_[p_];
      if (c == '>') {
        ++p_;
        break;
      }
      if (is_space(c)) continue;
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) decline();
      if (nibble < 0) {
        nibble = v;
      } else {
        out.push_back(static_cast<char>(nibble * 16 + v));
        nibble = -1;
      }
    }
    if (nibble >= 0) out.push_back(static_cast<char>(nibble * 16));
    return out;
  }
  std::string_view literal_string() {
    ++p_;
    // Without escapes the string's bytes are the file's own.
    const std::size_t start = p_;
    // The first pass copies nothing: it looks for the matching ")" and gives up at a backslash or
    // line end. It moves p_ only on success, so the copying pass below starts from the same place.
    int depth = 1;
    for (std::size_t q = p_; q < b_.size(); ++q) {
      const char c = b_[q];
      if (c == '\\' || c == '\r' || c == '\n') break;
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        p_ = q + 1;
        return b_.substr(start, q - start);
      }
    }
    std::string& out = doc_.strings.emplace_back();
    depth = 1;
    // An inner bracket changes the depth and is then kept as text by the push at the loop's end;
    // only the ")" that brings the depth to 0 is dropped.
    for (;;) {
      if (p_ >= b_.size()) decline();
      const char c = b_[p_++];
      if (c == '\r' || c == '\n') decline();  // end-of-line forms inside a string: left to qpdf
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) break;
      } else if (c == '\\') {
        if (p_ >= b_.size()) decline();
        const char e = b_[p_++];
        switch (e) {
          case 'n': out.push_back('\n'); continue;
          case 'r': out.push_back('\r'); continue;
          case 't': out.push_back('\t'); continue;
          case 'b': out.push_back('\b'); continue;
          case 'f': out.push_back('\f'); continue;
          case '(': case ')': case '\\': out.push_back(e); continue;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // At most three octal digits in all: "\101" goes through 1 and 8 to 65, the letter
              // A. A value over 255 keeps its low eight bits, so "\777", which is 511, gives 255.
              for (int k = 0; k < 2 && p_ < b_.size() && b_[p_] >= '0' && b_[p_] <= '7'; ++k) v = v * 8 + (b_[p_++] - '0');
              out.push_back(static_cast<char>(v & 0xff));
              continue;
            }
            decline();
        }
      }
      out.push_back(c);
    }
    return out;
  }

  std::string_view b_;
  std::size_t p_;
  Doc& doc_;
  std::vector<Member> scratch_members_;
  std::vector<std::uint32_t> scratch_items_;
};

// How QPDF_String writes a string.
bool use_hex(std::string_view val) {
  // A control byte below 24 without a short escape asks for hex at once, as the zero bytes in
  // UTF-16 text do. Otherwise the bytes from 24 to 31 and from 127 up are counted, and they must
  // be more than a fifth: 4 of 20 stays literal, 5 of 20 goes to hex.
  unsigned non_ascii = 0;
  for (const char ch : val) {
    if (ch > 126) {
      ++non_ascii;
    } else if (ch >= 32) {
      continue;
    } else if (ch < 0 || ch >= 24) {
      // Bytes from 128 up arrive here as negative values where char is signed; where it is not,
      // the first test has counted them.
      ++non_ascii;
    } else if (!(ch == '\n' || ch == '\r' || ch == '\t' || ch == '\b' || ch == '\f')) {
      return true;
    }
  }
  return 5 * non_ascii > val.length();
}

void hex(std::string& out, std::string_view val) {
  static const char* const digits = "0123456789abcdef";
  out += '<';
  for (unsigned char c : val) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += '>';
}

void string_form(std::string& out, std::string_view val) {
  if (use_hex(val)) return hex(out, val);
  out += '(';
  for (const char ch : val) {
    switch (ch) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        if ((ch >= 32 && ch <= 126) || static_cast<unsigned char>(ch) >= 160) {
          out += ch;
        } else {
          // Written as three digits, so that a digit following in the text is not read as part of
          // the escape: byte 128 gives \200.
          const unsigned v = static_cast<unsigned char>(ch);
          out += '\\';
          out += static_cast<char>('0' + (v >> 6));
          out += static_cast<char>('0' + ((v >> 3) & 7));
          out += static_cast<char>('0' + (v & 7));
        }
    }
  }
  out += ')';
}

void append_number(std::string& out, long long v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Goes through the objects breadth first. number() gives a reference its new number and queues it,
// and write_object() takes the queue in that order, meeting further references as it writes. An
// object that nothing reaches from the trailer is therefore not written. One Writer serves one
// run(), which gives its buffer away at the end.
class Writer {
 public:
  Writer(const std::string& file, const std::vector<Indirect>& objects)
      : file_(file), objects_(objects), renumber_(objects.size(), 0) {}

  // The trailer is a node of `doc_`.
  std::string run(const Doc& doc, std::uint32_t trailer, const std::string& version, const std::string& id1) {
    const Doc& doc_ = doc;
    // The output is the input give or take a few bytes an object.
    out_.reserve(file_.size() + file_.size() / 8 + 4096);
    out_ += "%PDF-" + version + "\n%\xbf\xf7\xa2\xfe\n";
    const Node* root = doc_.get(trailer, "/Root");
    if (root == nullptr || root->t != Node::T::ref) decline();
    // The root comes first to be object 1. The trailer's other references follow in key order
    // before any object is written, so with just /Info besides, that is object 2 and what the root
    // refers to starts at 3.
    number(root->i);
    const Node& t = doc_.node(trailer);
    for (std::uint32_t k = 0; k < t.count; ++k) {
      const Member& m = doc_.members[t.first + k];
      if (m.key != "/ID" && m.key != "/Size") walk_numbers(doc_, doc_.node(m.value));
    }
    offsets_.reserve(objects_.size());
    while (front_ < queue_.size()) write_object(queue_[front_++]);
    const std::size_t xref = out_.size();
    // Everything the trailer refers to has its number by now, so next_ no longer moves. It is one
    // more than the last number, which is the entry count with entry 0 included, and also the new
    // /Size.
    const long long size = next_;
    out_ += "xref\n0 ";
    append_number(out_, size);
    out_ += "\n0000000000 65535 f \n";
    for (std::size_t at : offsets_) {
      // "%010zu 00000 n \n"
      char entry[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', ' ', '0', '0', '0', '0', '0', ' ', 'n', ' ', '\n'};
      // Entries are 20 bytes each, since readers find them by position, and the offset has ten
      // digits of that. The digits are filled in from the right: 1234 becomes 0000001234.
      if (at > 9'999'999'999ULL) decline();
      for (int d = 9; d >= 0 && at != 0; --d, at /= 10) entry[d] = static_cast<char>('0' + at % 10);
      out_.append(entry, sizeof entry);
    }
    out_ += "trailer <<";
    for (std::uint32_t k = 0; k < t.count; ++k) {
      const Member& m = doc_.members[t.first + k];
      if (m.key == "/ID") continue;
      out_ += ' ';
      out_ += m.key;
      out_ += ' ';
      if (m.key == "/Size") append_number(out_, size);
      else value_form(doc_, doc_.node(m.value));
    }
    out_ += " /ID [";
    hex(out_, id1);
    hex(out_, instance_id(doc_, trailer));
    out_ += "] >>\nstartxref\n";
    append_number(out_, static_cast<long long>(xref));
    out_ += "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  const Indirect& target(long long id) const {
    if (id <= 0 || static_cast<std::size_t>(id) >= objects_.size() || !objects_[static_cast<std::size_t>(id)].present)
      decline();  // a reference to nothing
    return objects_[static_cast<std::size_t>(id)];
  }
  // A reference to an object whose value is null counts as null too, since PDF takes a dictionary
  // member with either value as absent. Such a member is left out and does not get its target
  // numbered.
  bool is_null(const Node& v) const {
    if (v.t == Node::T::null) return true;
    if (v.t != Node::T::ref) return false;
    const Indirect& t = target(v.i);
    return !t.stream && t.doc->node(t.value).t == Node::T::null;
  }
  // An id is queued once, when first met; later calls give the same number back. Queue and numbers
  // grow together, so the object at place k of the queue, counted from 0, has number k + 1.
  long long number(long long id) {
    target(id);
    long long& n = renumber_[static_cast<std::size_t>(id)];
    if (n == 0) {
      n = next_++;
      queue_.push_back(id);
    }
    return n;
  }
  // Has to skip the same null members as dict_form(): a reference met for the first time while the
  // trailer is printed would get a number after the table was already written.
  void walk_numbers(const Doc& doc_, const Node& v) {
    if (v.t == Node::T::ref) {
      number(v.i);
    } else if (v.t == Node::T::array) {
      for (std::uint32_t k = 0; k < v.count; ++k) walk_numbers(doc_, doc_.node(doc_.items[v.first + k]));
    } else if (v.t == Node::T::dict) {
      for (std::uint32_t k = 0; k < v.count; ++k) {
        const Node& value = doc_.node(doc_.members[v.first + k].value);
        if (!is_null(value)) walk_numbers(doc_, value);
      }
    }
  }
  void value_form(const Doc& doc_, const Node& v) {
    switch (v.t) {
      case Node::T::null: out_ += "null"; break;
      case Node::T::boolean: out_ += v.s; break;
      case Node::T::integer: append_number(out_, v.i); break;
      case Node::T::real: out_ += v.s; break;
      case Node::T::name: out_ += v.s; break;
      case Node::T::string: string_form(out_, v.s); break;
      case Node::T::ref:
        append_number(out_, number(v.i));
        out_ += " 0 R";
        break;
      case Node::T::array:
        out_ += '[';
        // Unlike a dictionary member, a null item is written, since leaving it out would shift the
        // items after it.
        for (std::uint32_t k = 0; k < v.count; ++k) {
          out_ += ' ';
          value_form(doc_, doc_.node(doc_.items[v.first + k]));
        }
        out_ += " ]";
        break;
      case Node::T::dict: dict_form(doc_, v, nullptr); break;
    }
  }
  // The stream_length pointer is set only for a stream's dictionary. The old /Length is then
  // passed over and the actual length written last, so it also holds for replaced data. An empty
  // /DecodeParms array is dropped as well.
  void dict_form(const Doc& doc_, const Node& v, const std::size_t* stream_length) {
    out_ += "<<";
    for (std::uint32_t k = 0; k < v.count; ++k) {
      const Member& m = doc_.members[v.first + k];
      const Node& value = doc_.node(m.value);
      if (stream_length != nullptr) {
        if (m.key == "/Length") continue;
        if (m.key == "/DecodeParms" && value.t == Node::T::array && value.count == 0) continue;
      }
      if (is_null(value)) continue;
      out_ += ' ';
      out_ += m.key;
      out_ += ' ';
      value_form(doc_, value);
    }
    if (stream_length != nullptr) {
      out_ += " /Length ";
      append_number(out_, static_cast<long long>(*stream_length));
    }
    out_ += " >>";
  }
  void write_object(long long id) {
    const Indirect& o = target(id);
    // Taken before the object's header and in queue order, so place k of offsets_ belongs to
    // object k + 1 and the table needs no numbers beside the offsets.
    offsets_.push_back(out_.size());
    append_number(out_, renumber_[static_cast<std::size_t>(id)]);
    out_ += " 0 obj\n";
    const Doc& doc_ = *o.doc;
    const Node& value = doc_.node(o.value);
    if (o.stream) {
      const std::size_t length = o.replaced ? o.data.size() : o.length;
      dict_form(doc_, value, &length);
      out_ += "\nstream\n";
      if (o.replaced) out_ += o.data;
      else out_.append(file_, o.at, o.length);
      // No line end is put between data and keyword; /Length alone tells where the data stops.
      out_ += "endstream";
    } else {
      if (value.t == Node::T::dict) dict_form(doc_, value, nullptr);
      else value_form(doc_, value);
    }
    out_ += "\nendobj\n";
  }
  // The second half of /ID as QPDFWriter draws it for output to memory.
  std::string instance_id(const Doc& doc_, std::uint32_t trailer) const {
    // The seed is the time in seconds, fixed words and the strings of the document information in
    // key order, /Creator as just set among them. Its MD5 gives the 16 bytes, so the same book
    // written in another second normally gets another value.
    std::string seed = std::to_string(std::time(nullptr));
    seed += "memory buffer";
    seed += " ";
    seed += " QPDF ";
    if (const Node* info = doc_.get(trailer, "/Info")) {
      const Doc* in = &doc_;
      const Node* dict = info;
      if (info->t == Node::T::ref) {
        const Indirect& t = target(info->i);
        in = t.doc;
        dict = &in->node(t.value);
      }
      if (dict->t == Node::T::dict)
        for (std::uint32_t k = 0; k < dict->count; ++k) {
          const Node* v = &in->node(in->members[dict->first + k].value);
          if (v->t == Node::T::ref) {
            const Indirect& t = target(v->i);
            v = &t.doc->node(t.value);
          }
          if (v->t == Node::T::string) {
            seed += " ";
            seed += v->s;
          }
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) decline();
    return std::string(reinterpret_cast<const char*>(digest), length);
  }

  const std::string& file_;
  const std::vector<Indirect>& objects_;  // by object number
  std::vector<long long> renumber_;       // by object number; 0 while not met
  std::vector<long long> queue_;
  std::size_t front_ = 0;
  long long next_ = 1;
  std::vector<std::size_t> offsets_;
  std::string out_;
};

// Object numbers past this are left to qpdf.
constexpr long long kMaxObjects = 10'000'000;

// The objects are read in runs of at least this many, on at most this
// many threads: a book's ten thousand objects in a handful of runs.
constexpr std::size_t kObjectsARun = 1000;
constexpr unsigned kMostRuns = 8;

}  // namespace

// Reads the table and the trailer, then the objects, sets creator and XMP identity in the tables
// in memory and hands them to a Writer. A false return leaves result as it was, because it is
// assigned only once the whole output has been made.
bool run(const std::string& pdf, const std::string& identifier, std::string& result) {
  try {
    if (pdf.compare(0, 5, "%PDF-") != 0) return false;
    const std::size_t eol = pdf.find_first_of("\r\n");
    if (eol == std::string::npos || eol > 16) return false;
    const std::string version = pdf.substr(5, eol - 5);
    if (version != "1.7" && version != "1.4" && version != "1.5" && version != "1.6" && version != "2.0") return false;

    Doc doc;  // the trailer's, and a document information made here
    // The cross-reference table and the trailer.
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos || pdf.size() - sx > 64) return false;
    Reader tail(pdf, sx + 9, doc);
    const long long xref_at = tail.integer();
    if (xref_at <= 0 || static_cast<std::size_t>(xref_at) >= pdf.size()) return false;
    Reader x(pdf, static_cast<std::size_t>(xref_at), doc);
    if (!x.keyword("xref")) return false;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> offsets;  // by object number; kNone when not in use
    for (;;) {
      if (x.keyword("trailer")) break;
      // Each subsection gives a first number and a count, then three tokens an entry: after "0 3"
      // the entries are for the slots 0 to 2. A free entry leaves its slot as it is.
      const long long first = x.integer();
      const long long count = x.integer();
      if (count < 0 || count > 10'000'000) return false;
      if (first + count > kMaxObjects) return false;
      if (offsets.size() < static_cast<std::size_t>(first + count))
        offsets.resize(static_cast<std::size_t>(first + count), kNone);
      for (long long k = 0; k < count; ++k) {
        const long long at = x.integer();
        const std::string_view gen = x.token();
        const std::string_view kind = x.token();
        if (kind == "n") {
          if (gen != "00000") return false;
          offsets[static_cast<std::size_t>(first + k)] = static_cast<std::size_t>(at);
        } else if (kind != "f") {
          return false;
        }
      }
    }
    const std::uint32_t trailer = x.object();
    if (doc.node(trailer).t != Node::T::dict) return false;
    // /Prev and /XRefStm lead to further cross-reference data and /Encrypt to encryption; the
    // other keys belong to the dictionary of a cross-reference stream.
    for (const char* key : {"/Prev", "/XRefStm", "/Encrypt", "/Index", "/W", "/Length", "/Filter", "/DecodeParms", "/Type"})
      if (doc.get(trailer, key) != nullptr) return false;
    if (const Node* size = doc.get(trailer, "/Size"); size == nullptr || size->t != Node::T::integer) return false;

    // Every object, each where the table says, read in a few runs of
    // objects at once, each run into tables of its own.
    std::vector<Indirect> objects(offsets.size() + 1);  // one more for a document information made here
    std::vector<std::size_t> ids;
    for (std::size_t id = 0; id < offsets.size(); ++id)
      if (offsets[id] != kNone) ids.push_back(id);
    // One run for each full thousand of objects, but at least 1 and at most 8 or the number of
    // hardware threads: 2500 objects give 2 runs of 1250 where there are two.
    // hardware_concurrency() may answer 0, hence the max with 1.
    const std::size_t runs =
        std::clamp<std::size_t>(ids.size() / kObjectsARun, 1, std::max(1u, std::min(kMostRuns, std::thread::hardware_concurrency())));
    std::vector<Doc> docs(runs);
    // Of char and not bool: the runs set their elements at the same time, and vector<bool> packs
    // several into one byte.
    std::vector<char> read_whole(runs, 0);
    // Reads one share of ids. The shares do not overlap, so the runs write to different slots of
    // objects and to tables of their own and need no lock. A bare return leaves the run's
    // read_whole at 0, and the file is declined.
    auto read_run = [&](std::size_t run) {
      Doc& d = docs[run];
      const std::size_t from = ids.size() * run / runs;
      const std::size_t to = ids.size() * (run + 1) / runs;
      auto type_is = [&](std::uint32_t value, std::string_view t) {
        const Node* type = d.get(value, "/Type");
        return type != nullptr && type->s == t;
      };
      // Exceptions are caught in here, since one that leaves a thread's function ends the program.
      try {
        // Room for more nodes than the run's share of the file holds in
        // practice (an engine's book: one node for some 24 bytes): growing
        // a table would copy it and touch twice its memory, while room
        // never used is never touched.
        const std::size_t bytes = pdf.size() / runs;
        d.nodes.reserve(bytes / 8 + 64);
        d.members.reserve(bytes / 16 + 64);
        d.items.reserve(bytes / 16 + 64);
        for (std::size_t k = from; k < to; ++k) {
          const std::size_t id = ids[k];
          const std::size_t at = offsets[id];
          if (at >= pdf.size()) return;
          Reader r(pdf, at, d);
          if (r.integer() != static_cast<long long>(id) || r.integer() != 0 || !r.keyword("obj")) return;
          Indirect& o = objects[id];
          o.doc = &d;
          o.value = r.object();
          if (r.keyword("stream")) {
            std::size_t p = r.pos();
            if (p < pdf.size() && pdf[p] == '\r') ++p;
            if (p >= pdf.size() || pdf[p] != '\n') return;
            ++p;
            // The data may hold any bytes, so its end cannot be searched for and the length has to
            // stand here as a number. A length given by reference might lie in a run that is not
            // read yet.
            const Node* length = d.get(o.value, "/Length");
            if (length == nullptr || length->t != Node::T::integer || length->i < 0) return;
            o.stream = true;
            o.at = p;
            o.length = static_cast<std::size_t>(length->i);
            if (o.at + o.length > pdf.size()) return;
            // Tests the length: nothing but white space may stand between the data's end and the
            // keyword.
            Reader end(pdf, o.at + o.length, d);
            if (!end.keyword("endstream")) return;
            if (!end.keyword("endobj")) return;
            if (const Node* type = d.get(o.value, "/Type"); type && type->t == Node::T::name && type->s == "/Metadata") {
              if (d.get(o.value, "/Filter") != nullptr) return;
            }
            if (type_is(o.value, "/XRef") || type_is(o.value, "/ObjStm")) return;
          } else if (!r.keyword("endobj")) {
            return;
          }
          o.present = true;
        }
        read_whole[run] = 1;
      } catch (const Decline&) {
      } catch (const std::exception&) {
      }
    };
    {
      // Run 0 is kept for this thread. When a thread cannot be started, helped still names the
      // first run without one, as the increment is not reached, and the loop below reads from
      // there. The threads are joined when this block ends, before read_whole is looked at.
      std::vector<std::jthread> helpers;
      std::size_t helped = 1;
      try {
        for (; helped < runs; ++helped) helpers.emplace_back(read_run, helped);
      } catch (const std::system_error&) {
        // No more threads to be had: this one reads the runs left.
      }
      for (std::size_t run = helped; run < runs; ++run) read_run(run);
      read_run(0);
    }
    if (std::find(read_whole.begin(), read_whole.end(), 0) != read_whole.end()) return false;
    // The ids were collected in rising order, so the last is the highest in use. The extra element
    // of objects makes sure that last_id + 1 has a slot.
    const long long last_id = ids.empty() ? 0 : static_cast<long long>(ids.back());
    auto type_is = [&](const Indirect& o, std::string_view t) {
      const Node* type = o.doc->get(o.value, "/Type");
      return type != nullptr && type->s == t;
    };
    auto present = [&](long long id) {
      return id > 0 && static_cast<std::size_t>(id) < objects.size() && objects[static_cast<std::size_t>(id)].present;
    };

    const Node* root_ref = doc.get(trailer, "/Root");
    if (root_ref == nullptr || root_ref->t != Node::T::ref || !present(root_ref->i)) return false;
    const std::size_t root_id = static_cast<std::size_t>(root_ref->i);
    const Doc& root_doc = *objects[root_id].doc;
    const std::uint32_t root = objects[root_id].value;
    if (objects[root_id].stream || root_doc.node(root).t != Node::T::dict || root_doc.get(root, "/Extensions") != nullptr)
      return false;

    // The document information's creator.
    Doc* info_doc = &doc;
    std::uint32_t info = 0;
    if (const Node* ref = doc.get(trailer, "/Info"); ref != nullptr) {
      if (ref->t != Node::T::ref || !present(ref->i) || objects[static_cast<std::size_t>(ref->i)].stream)
        return false;
      const Indirect& o = objects[static_cast<std::size_t>(ref->i)];
      if (o.doc->node(o.value).t != Node::T::dict) return false;
      info_doc = o.doc;
      info = o.value;
    } else {
      // The trailer names no document information, so an empty dictionary becomes a new object and
      // /Info refers to it. The Writer then treats it like one read from the file.
      Node dict;
      dict.t = Node::T::dict;
      dict.first = static_cast<std::uint32_t>(doc.members.size());
      Indirect& made = objects[static_cast<std::size_t>(last_id + 1)];
      made.doc = &doc;
      made.value = doc.add(dict);
      made.present = true;
      Node ref_obj;
      ref_obj.t = Node::T::ref;
      ref_obj.i = last_id + 1;
      doc.set(trailer, "/Info", doc.add(ref_obj));
      info = made.value;
    }
    // The string is made in the tables that hold the dictionary, because a node's index means
    // nothing in another Doc.
    info_doc->set(info, "/Creator", info_doc->make_string("Zazuv"));

    // The XMP metadata's creator tool and document id.
    const Node* meta = root_doc.get(root, "/Metadata");
    if (meta && meta->t == Node::T::ref && present(meta->i)) {
      Indirect& m = objects[static_cast<std::size_t>(meta->i)];
      if (m.stream) {
        std::string xml = pdf.substr(m.at, m.length);
        if (set_xmp_identity(xml, identifier)) {
          m.data = std::move(xml);
          m.replaced = true;
        }
      }
    }
    // Other metadata streams are written decoded by qpdf: not this writer's.
    for (std::size_t id = 0; id < objects.size(); ++id) {
      const Indirect& o = objects[id];
      if (o.present && o.stream && type_is(o, "/Metadata") &&
          !(meta && meta->i == static_cast<long long>(id)))
        return false;
    }

    Writer w(pdf, objects);
    result = w.run(doc, trailer, version, identifier);
    return true;
  } catch (const Decline&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace direct_identity

bool set_identity_direct(const std::string& pdf, const std::string& identifier, std::string& out) {
  return direct_identity::run(pdf, identifier, out);
}

}  // namespace zazuv::pdf
