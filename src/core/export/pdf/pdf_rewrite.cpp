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
#include <ctime>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/export/pdf/pdf_meta.hpp"

namespace zazuv::pdf {

namespace direct_identity {
namespace {

struct Decline {};  // thrown when the file holds what this writer does not handle

[[noreturn]] void decline() { throw Decline{}; }

struct Member;

struct Obj {
  enum class T : std::uint8_t { null, boolean, integer, real, name, string, array, dict, ref } t = T::null;
  std::string s;       // name (with its "/"), string bytes, real as written, "true" or "false"
  long long i = 0;     // integer value, referenced object number
  std::vector<Obj> a;  // array items
  std::vector<Member> d;  // dictionary, sorted by key

  const Obj* get(const std::string& key) const;
  void set(const std::string& key, Obj v);
};

struct Member {
  std::string first;
  Obj second;
};

const Obj* Obj::get(const std::string& key) const {
  auto it = std::lower_bound(d.begin(), d.end(), key, [](const Member& m, const std::string& k) { return m.first < k; });
  return it != d.end() && it->first == key ? &it->second : nullptr;
}

void Obj::set(const std::string& key, Obj v) {
  auto it = std::lower_bound(d.begin(), d.end(), key, [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != d.end() && it->first == key) it->second = std::move(v);
  else d.insert(it, Member{key, std::move(v)});
}

Obj make_string(std::string s) {
  Obj o;
  o.t = Obj::T::string;
  o.s = std::move(s);
  return o;
}

struct Indirect {
  Obj value;
  bool stream = false;
  std::string data;        // stream data, when replaced
  std::size_t at = 0;      // else where it is in the file
  std::size_t length = 0;
  bool replaced = false;
};

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delim(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

class Reader {
 public:
  Reader(const std::string& b, std::size_t at) : b_(b), p_(at) {}
  std::size_t pos() const { return p_; }

  void skip_space() {
    while (p_ < b_.size() && is_space(b_[p_])) ++p_;
    if (p_ < b_.size() && b_[p_] == '%') decline();
  }
  bool keyword(const char* word) {
    skip_space();
    const std::size_t n = std::strlen(word);
    if (b_.compare(p_, n, word) != 0) return false;
    if (p_ + n < b_.size() && !is_space(b_[p_ + n]) && !is_delim(b_[p_ + n])) return false;
    p_ += n;
    return true;
  }
  std::string token() {
    skip_space();
    std::size_t s = p_;
    while (p_ < b_.size() && !is_space(b_[p_]) && !is_delim(b_[p_])) ++p_;
    return b_.substr(s, p_ - s);
  }
  static bool digits(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  long long integer() {
    std::string t = token();
    if (!digits(t) || t.size() > 15) decline();
    return std::stoll(t);
  }

  Obj object(int depth = 0) {
    if (depth > 100) decline();
    skip_space();
    if (p_ >= b_.size()) decline();
    const char c = b_[p_];
    Obj o;
    if (c == '<' && p_ + 1 < b_.size() && b_[p_ + 1] == '<') {
      p_ += 2;
      o.t = Obj::T::dict;
      for (;;) {
        skip_space();
        if (b_.compare(p_, 2, ">>") == 0) {
          p_ += 2;
          break;
        }
        if (p_ >= b_.size() || b_[p_] != '/') decline();
        Obj key = name();
        Obj value = object(depth + 1);
        if (o.get(key.s) != nullptr) decline();  // a key given twice
        o.set(key.s, std::move(value));
      }
      return o;
    }
    if (c == '[') {
      ++p_;
      o.t = Obj::T::array;
      for (;;) {
        skip_space();
        if (p_ < b_.size() && b_[p_] == ']') {
          ++p_;
          break;
        }
        o.a.push_back(object(depth + 1));
      }
      return o;
    }
    if (c == '<') return hex_string();
    if (c == '(') return literal_string();
    if (c == '/') return name();
    if (is_delim(c)) decline();
    std::string t = token();
    if (t == "true" || t == "false") {
      o.t = Obj::T::boolean;
      o.s = t;
      return o;
    }
    if (t == "null") return o;
    const bool sign = t[0] == '-' || t[0] == '+';
    const std::string body = t.substr(sign ? 1 : 0);
    if (digits(body)) {
      if (body.size() > 15) decline();
      // "N G R" is a reference.
      if (!sign) {
        const std::size_t save = p_;
        std::string gen = token();
        if (digits(gen)) {
          if (keyword("R")) {
            if (gen != "0") decline();
            o.t = Obj::T::ref;
            o.i = std::stoll(body);
            return o;
          }
        }
        p_ = save;
      }
      o.t = Obj::T::integer;
      o.i = std::stoll(body) * (t[0] == '-' ? -1 : 1);
      return o;
    }
    const std::size_t dot = body.find('.');
    if (dot == std::string::npos || body.find('.', dot + 1) != std::string::npos || body.size() < 2) decline();
    for (char d : body)
      if (d != '.' && (d < '0' || d > '9')) decline();
    o.t = Obj::T::real;
    o.s = t;
    return o;
  }

 private:
  Obj name() {
    ++p_;  // the "/"
    std::size_t s = p_;
    while (p_ < b_.size() && !is_space(b_[p_]) && !is_delim(b_[p_])) {
      const char c = b_[p_];
      // Names that need escaping when written, or carry escapes, are left
      // to qpdf.
      if (c < 33 || c > 126 || c == '#') decline();
      ++p_;
    }
    Obj o;
    o.t = Obj::T::name;
    o.s = "/" + b_.substr(s, p_ - s);
    return o;
  }
  Obj hex_string() {
    ++p_;
    std::string out;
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
    return make_string(out);
  }
  Obj literal_string() {
    ++p_;
    std::string out;
    int depth = 1;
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
              for (int k = 0; k < 2 && p_ < b_.size() && b_[p_] >= '0' && b_[p_] <= '7'; ++k) v = v * 8 + (b_[p_++] - '0');
              out.push_back(static_cast<char>(v & 0xff));
              continue;
            }
            decline();
        }
      }
      out.push_back(c);
    }
    return make_string(out);
  }

  const std::string& b_;
  std::size_t p_;
};

// How QPDF_String writes a string.
bool use_hex(const std::string& val) {
  unsigned non_ascii = 0;
  for (const char ch : val) {
    if (ch > 126) {
      ++non_ascii;
    } else if (ch >= 32) {
      continue;
    } else if (ch < 0 || ch >= 24) {
      ++non_ascii;
    } else if (!(ch == '\n' || ch == '\r' || ch == '\t' || ch == '\b' || ch == '\f')) {
      return true;
    }
  }
  return 5 * non_ascii > val.length();
}

void hex(std::string& out, const std::string& val) {
  static const char* const digits = "0123456789abcdef";
  out += '<';
  for (unsigned char c : val) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += '>';
}

void string_form(std::string& out, const std::string& val) {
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

class Writer {
 public:
  Writer(const std::string& file, std::map<long long, Indirect>& objects) : file_(file) {
    const long long last = objects.empty() ? 0 : objects.rbegin()->first;
    index_.assign(static_cast<std::size_t>(last) + 1, nullptr);
    renumber_.assign(static_cast<std::size_t>(last) + 1, 0);
    for (auto& [id, o] : objects) index_[static_cast<std::size_t>(id)] = &o;
  }

  std::string run(const Obj& trailer, const std::string& version, const std::string& id1) {
    out_.reserve(file_.size());
    out_ += "%PDF-" + version + "\n%\xbf\xf7\xa2\xfe\n";
    const Obj* root = trailer.get("/Root");
    if (root == nullptr || root->t != Obj::T::ref) decline();
    number(root->i);
    for (const auto& [key, value] : trailer.d)
      if (key != "/ID" && key != "/Size") walk_numbers(value);
    while (front_ < queue_.size()) write_object(queue_[front_++]);
    const std::size_t xref = out_.size();
    const long long size = next_;
    out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    char entry[32];
    for (std::size_t at : offsets_) {
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
      out_ += entry;
    }
    out_ += "trailer <<";
    for (const auto& [key, value] : trailer.d) {
      if (key == "/ID") continue;
      out_ += ' ';
      out_ += key;
      out_ += ' ';
      if (key == "/Size") out_ += std::to_string(size);
      else value_form(value);
    }
    out_ += " /ID [";
    hex(out_, id1);
    hex(out_, instance_id(trailer));
    out_ += "] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return std::move(out_);
  }

 private:
  const Indirect& target(long long id) const {
    if (id <= 0 || static_cast<std::size_t>(id) >= index_.size() || index_[static_cast<std::size_t>(id)] == nullptr)
      decline();  // a reference to nothing
    return *index_[static_cast<std::size_t>(id)];
  }
  bool is_null(const Obj& v) const {
    if (v.t == Obj::T::null) return true;
    if (v.t != Obj::T::ref) return false;
    const Indirect& t = target(v.i);
    return !t.stream && t.value.t == Obj::T::null;
  }
  long long number(long long id) {
    target(id);
    long long& n = renumber_[static_cast<std::size_t>(id)];
    if (n == 0) {
      n = next_++;
      queue_.push_back(id);
    }
    return n;
  }
  void walk_numbers(const Obj& v) {
    if (v.t == Obj::T::ref) number(v.i);
    else if (v.t == Obj::T::array) for (const Obj& e : v.a) walk_numbers(e);
    else if (v.t == Obj::T::dict)
      for (const auto& m : v.d)
        if (!is_null(m.second)) walk_numbers(m.second);
  }
  void value_form(const Obj& v) {
    switch (v.t) {
      case Obj::T::null: out_ += "null"; break;
      case Obj::T::boolean: out_ += v.s; break;
      case Obj::T::integer: out_ += std::to_string(v.i); break;
      case Obj::T::real: out_ += v.s; break;
      case Obj::T::name: out_ += v.s; break;
      case Obj::T::string: string_form(out_, v.s); break;
      case Obj::T::ref:
        out_ += std::to_string(number(v.i));
        out_ += " 0 R";
        break;
      case Obj::T::array:
        out_ += '[';
        for (const Obj& e : v.a) {
          out_ += ' ';
          value_form(e);
        }
        out_ += " ]";
        break;
      case Obj::T::dict: dict_form(v, nullptr); break;
    }
  }
  void dict_form(const Obj& v, const std::size_t* stream_length) {
    out_ += "<<";
    for (const auto& [key, value] : v.d) {
      if (stream_length != nullptr) {
        if (key == "/Length") continue;
        if (key == "/DecodeParms" && value.t == Obj::T::array && value.a.empty()) continue;
      }
      if (is_null(value)) continue;
      out_ += ' ';
      out_ += key;
      out_ += ' ';
      value_form(value);
    }
    if (stream_length != nullptr) out_ += " /Length " + std::to_string(*stream_length);
    out_ += " >>";
  }
  void write_object(long long id) {
    const Indirect& o = target(id);
    offsets_.push_back(out_.size());
    out_ += std::to_string(renumber_[static_cast<std::size_t>(id)]);
    out_ += " 0 obj\n";
    if (o.stream) {
      const std::size_t length = o.replaced ? o.data.size() : o.length;
      dict_form(o.value, &length);
      out_ += "\nstream\n";
      if (o.replaced) out_ += o.data;
      else out_.append(file_, o.at, o.length);
      out_ += "endstream";
    } else {
      if (o.value.t == Obj::T::dict) dict_form(o.value, nullptr);
      else value_form(o.value);
    }
    out_ += "\nendobj\n";
  }
  // The second half of /ID as QPDFWriter draws it for output to memory.
  std::string instance_id(const Obj& trailer) const {
    std::string seed = std::to_string(std::time(nullptr));
    seed += "memory buffer";
    seed += " ";
    seed += " QPDF ";
    if (const Obj* info = trailer.get("/Info")) {
      const Obj* dict = info;
      if (info->t == Obj::T::ref) dict = &target(info->i).value;
      for (const auto& [key, value] : dict->d) {
        const Obj* v = &value;
        if (v->t == Obj::T::ref) v = &target(v->i).value;
        if (v->t == Obj::T::string) {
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
  std::vector<const Indirect*> index_;  // by object number
  std::vector<long long> renumber_;     // by object number; 0 while not met
  std::vector<long long> queue_;
  std::size_t front_ = 0;
  long long next_ = 1;
  std::vector<std::size_t> offsets_;
  std::string out_;
};

}  // namespace

bool run(const std::string& pdf, const std::string& identifier, std::string& result) {
  try {
    if (pdf.compare(0, 5, "%PDF-") != 0) return false;
    const std::size_t eol = pdf.find_first_of("\r\n");
    if (eol == std::string::npos || eol > 16) return false;
    const std::string version = pdf.substr(5, eol - 5);
    if (version != "1.7" && version != "1.4" && version != "1.5" && version != "1.6" && version != "2.0") return false;

    // The cross-reference table and the trailer.
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos || pdf.size() - sx > 64) return false;
    Reader tail(pdf, sx + 9);
    const long long xref_at = tail.integer();
    if (xref_at <= 0 || static_cast<std::size_t>(xref_at) >= pdf.size()) return false;
    Reader x(pdf, static_cast<std::size_t>(xref_at));
    if (!x.keyword("xref")) return false;
    std::map<long long, std::size_t> offsets;
    for (;;) {
      if (x.keyword("trailer")) break;
      const long long first = x.integer();
      const long long count = x.integer();
      if (count < 0 || count > 10'000'000) return false;
      for (long long k = 0; k < count; ++k) {
        const long long at = x.integer();
        const std::string gen = x.token();
        const std::string kind = x.token();
        if (kind == "n") {
          if (gen != "00000") return false;
          offsets[first + k] = static_cast<std::size_t>(at);
        } else if (kind != "f") {
          return false;
        }
      }
    }
    Obj trailer = x.object();
    if (trailer.t != Obj::T::dict) return false;
    for (const char* key : {"/Prev", "/XRefStm", "/Encrypt", "/Index", "/W", "/Length", "/Filter", "/DecodeParms", "/Type"})
      if (trailer.get(key) != nullptr) return false;
    if (const Obj* size = trailer.get("/Size"); size == nullptr || size->t != Obj::T::integer) return false;

    // Every object, each where the table says.
    std::map<long long, Indirect> objects;
    long long last_id = 0;
    for (const auto& [id, at] : offsets) {
      if (at >= pdf.size()) return false;
      Reader r(pdf, at);
      if (r.integer() != id || r.integer() != 0 || !r.keyword("obj")) return false;
      Indirect o;
      o.value = r.object();
      if (r.keyword("stream")) {
        std::size_t p = r.pos();
        if (p < pdf.size() && pdf[p] == '\r') ++p;
        if (p >= pdf.size() || pdf[p] != '\n') return false;
        ++p;
        const Obj* length = o.value.get("/Length");
        if (o.value.t != Obj::T::dict || length == nullptr || length->t != Obj::T::integer || length->i < 0) return false;
        o.stream = true;
        o.at = p;
        o.length = static_cast<std::size_t>(length->i);
        if (o.at + o.length > pdf.size()) return false;
        Reader end(pdf, o.at + o.length);
        if (!end.keyword("endstream")) return false;
        if (!end.keyword("endobj")) return false;
        if (const Obj* type = o.value.get("/Type"); type && type->t == Obj::T::name && type->s == "/Metadata") {
          if (o.value.get("/Filter") != nullptr) return false;
        }
        if (o.value.get("/Type") && o.value.get("/Type")->s == "/XRef") return false;
        if (o.value.get("/Type") && o.value.get("/Type")->s == "/ObjStm") return false;
      } else if (!r.keyword("endobj")) {
        return false;
      }
      last_id = std::max(last_id, id);
      objects.emplace(id, std::move(o));
    }

    const Obj* root_ref = trailer.get("/Root");
    if (root_ref == nullptr || root_ref->t != Obj::T::ref || !objects.count(root_ref->i)) return false;
    Indirect& root = objects.at(root_ref->i);
    if (root.stream || root.value.t != Obj::T::dict || root.value.get("/Extensions") != nullptr) return false;

    // The document information's creator.
    Obj* info = nullptr;
    if (const Obj* ref = trailer.get("/Info"); ref != nullptr) {
      if (ref->t != Obj::T::ref || !objects.count(ref->i) || objects.at(ref->i).stream ||
          objects.at(ref->i).value.t != Obj::T::dict)
        return false;
      info = &objects.at(ref->i).value;
    } else {
      Indirect made;
      made.value.t = Obj::T::dict;
      objects.emplace(last_id + 1, std::move(made));
      Obj ref_obj;
      ref_obj.t = Obj::T::ref;
      ref_obj.i = last_id + 1;
      trailer.set("/Info", ref_obj);
      info = &objects.at(last_id + 1).value;
    }
    info->set("/Creator", make_string("Zazuv"));

    // The XMP metadata's creator tool and document id.
    if (const Obj* meta = root.value.get("/Metadata"); meta && meta->t == Obj::T::ref && objects.count(meta->i)) {
      Indirect& m = objects.at(meta->i);
      if (m.stream) {
        std::string xml = pdf.substr(m.at, m.length);
        if (set_xmp_identity(xml, identifier)) {
          m.data = std::move(xml);
          m.replaced = true;
        }
      }
    }
    // Other metadata streams are written decoded by qpdf: not this writer's.
    for (const auto& [id, o] : objects)
      if (o.stream && o.value.get("/Type") && o.value.get("/Type")->s == "/Metadata" &&
          !(root.value.get("/Metadata") && root.value.get("/Metadata")->i == id))
        return false;

    Writer w(pdf, objects);
    result = w.run(trailer, version, identifier);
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
