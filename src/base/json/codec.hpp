/*
 * Picks the conversion for a value at compile time, by specialising Codec on its type. Containers
 * call the codec of their element type, so a list of optional integers needs no code of its own. A
 * read that meets an unfit value returns a failure with that value's position, and containers stop
 * there and hand it on unchanged. Use the output only when the status is good, since lists and
 * maps are filled as they are read.
 */
#pragma once
// How each C++ type of a record field is written to and read from JSON.
//
// Codec<T> has
//   static void write(Writer&, const T&);
//   static ReadStatus read(const Value&, T& out);   // `out` starts as T{}
// Scalars, text, lists, maps, optional values, three-state values and
// free JSON values are here; records, enumerations and tagged variants get
// theirs from their tables (base/json/record.hpp).

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json/read_error.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace zazuv::json {

// Left undefined on purpose of the lookup: a type with no specialisation has no write or read to
// call, which makes HasCodec false for it.
template <class T>
struct Codec;

// A value that a patch keeps in three states: key absent (leave it), JSON
// null (clear it), or a value (set it). Written only when not absent.
template <class T>
class Tristate {
 public:
  enum class State : std::uint8_t { absent, null, value };

  Tristate() = default;
  static Tristate null_value() { Tristate t; t.state_ = State::null; return t; }
  // The factories set state and value together; null_value leaves value_ as T{}, which keeps two
  // nulls equal under the defaulted comparison.
  static Tristate of(T v) { Tristate t; t.state_ = State::value; t.value_ = std::move(v); return t; }

  State state() const { return state_; }
  bool is_absent() const { return state_ == State::absent; }
  bool is_null() const { return state_ == State::null; }
  bool has_value() const { return state_ == State::value; }
  // The state is not checked: when absent or null this is whatever value_ holds, T{} after the
  // factories. Assigning through the mutable overload does not change the state; use of() to set a
  // value.
  const T& value() const { return value_; }
  T& value() { return value_; }
  // As nested optionals: absent is an empty outer one, null an empty inner one.
  std::optional<std::optional<T>> as_optional() const {
    if (is_absent()) return std::nullopt;
    // The inner optional must be spelled out: returning std::nullopt here would empty the outer
    // one and turn null into absent.
    if (is_null()) return std::optional<T>{};
    return std::optional<T>{value_};
  }
  bool operator==(const Tristate&) const = default;

 private:
  State state_ = State::absent;
  T value_{};
};

// read_arg asks is_optional whether a missing key may read as none. A Tristate answers false
// there, so a missing Tristate argument is an error.
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_tristate : std::false_type {};
template <class T> struct is_tristate<Tristate<T>> : std::true_type {};

template <>
struct Codec<bool> {
  static void write(Writer& w, bool b) { w.boolean(b); }
  static ReadStatus read(const Value& v, bool& out) {
    if (!v.is_bool()) return read_fail(msg::invalid_type(msg::unexpected(v), "a boolean"), v.pos);
    out = v.as_bool();
    return {};
  }
};

// The type name shown in error texts, chosen by width and sign rather than by the C++ name, so
// long and long long read alike where both have 8 bytes.
template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// bool is left out because it has its own codec, and plain char because it is not treated as a
// number; signed char and unsigned char still count as 8-bit integers.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
struct Codec<T> {
  static void write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.integer(v);
    } else {
      w.uinteger(v);
    }
  }
  static ReadStatus read(const Value& v, T& out) {
    constexpr std::string_view name = integer_name<T>();
    if (!v.is_number()) return read_fail(msg::invalid_type(msg::unexpected(v), name), v.pos);
    const Number& n = v.as_number();
    switch (n.kind()) {
      // A number held as Float is refused for its kind, even when its value is whole.
      case Number::Kind::Float:
        return read_fail(msg::invalid_type(msg::floating(n.as_double()), name), v.pos);
      case Number::Kind::UInt:
        // The limit is widened to 64 bits before comparing, so nothing is cut off first: 300 for a
        // u8 exceeds 255 and is refused, where a plain cast would give 44.
        if (n.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return read_fail(msg::invalid_value(msg::integer(n.as_uint()), name), v.pos);
        out = static_cast<T>(n.as_uint());
        return {};
      case Number::Kind::Int:
        // Kind::Int is taken to mean a negative number, so no unsigned type accepts it and a
        // signed one needs only its lower limit tested: -200 for an i8 lies below -128 and is
        // refused.
        if constexpr (std::is_unsigned_v<T>) {
          return read_fail(msg::invalid_value(msg::integer(n.as_int()), name), v.pos);
        } else {
          if (n.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
            return read_fail(msg::invalid_value(msg::integer(n.as_int()), name), v.pos);
          out = static_cast<T>(n.as_int());
          return {};
        }
    }
    return {};
  }
};

template <>
struct Codec<double> {
  static void write(Writer& w, double d) { w.number(d); }
  static ReadStatus read(const Value& v, double& out) {
    if (!v.is_number()) return read_fail(msg::invalid_type(msg::unexpected(v), "f64"), v.pos);
    // Integers are accepted too; a double holds them exactly only up to 2^53 in size.
    out = v.as_number().as_double();
    return {};
  }
};

template <>
struct Codec<std::string> {
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static ReadStatus read(const Value& v, std::string& out) {
    if (!v.is_string()) return read_fail(msg::invalid_type(msg::unexpected(v), "a string"), v.pos);
    out = v.as_string();
    return {};
  }
};

// Any JSON value, carried as it is.
template <>
struct Codec<Value> {
  static void write(Writer& w, const Value& v) { w.value(v); }
  static ReadStatus read(const Value& v, Value& out) {
    out = v;
    return {};
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& e : list) Codec<T>::write(w, e);
    w.end_array();
  }
  static ReadStatus read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return read_fail(msg::invalid_type(msg::unexpected(v), "a sequence"), v.pos);
    out.clear();
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) {
      // Each element starts as a fresh T{}, as the reader expects. If one fails, out keeps the
      // elements before it.
      T item{};
      auto r = Codec<T>::read(e, item);
      if (!r) return r;
      out.push_back(std::move(item));
    }
    return {};
  }
};

// A map of text to X; written in key order. A key given twice keeps the
// later value, as a map does.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void write(Writer& w, const std::map<std::string, T>& map) {
    w.begin_object();
    for (const auto& [k, e] : map) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static ReadStatus read(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return read_fail(msg::invalid_type(msg::unexpected(v), "a map"), v.pos);
    out.clear();
    for (const auto& m : v.as_object()) {
      T item{};
      // A value is read before a later duplicate can replace it, so an unfit first value fails the
      // whole map even when the second would fit.
      auto r = Codec<T>::read(m.value, item);
      if (!r) return r;
      out.insert_or_assign(m.key, std::move(item));
    }
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& o) {
    if (o) {
      Codec<T>::write(w, *o);
    } else {
      w.null();
    }
  }
  static ReadStatus read(const Value& v, std::optional<T>& out) {
    // Null is taken here before T's codec sees it. An optional of Value therefore reads null as
    // none, and nested optionals that differ only in which level is empty come back the same.
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T item{};
    auto r = Codec<T>::read(v, item);
    if (!r) return r;
    out = std::move(item);
    return {};
  }
};

template <class T>
struct Codec<Tristate<T>> {
  static void write(Writer& w, const Tristate<T>& t) {
    if (t.has_value()) {
      Codec<T>::write(w, t.value());
    } else {
      // An absent value also writes null here, since a key may already have been written. Whoever
      // writes the fields must skip absent ones first, or "leave it" would turn into "clear it".
      w.null();
    }
  }
  // Reading gives null or a value, not absent; absent is the default state that remains when no
  // read is made for the key.
  static ReadStatus read(const Value& v, Tristate<T>& out) {
    if (v.is_null()) {
      out = Tristate<T>::null_value();
      return {};
    }
    T item{};
    auto r = Codec<T>::read(v, item);
    if (!r) return r;
    out = Tristate<T>::of(std::move(item));
    return {};
  }
};

// Looks only at the signatures: a vector of a type without a codec still satisfies this, and the
// error appears once the vector's write or read is compiled.
template <class T>
concept HasCodec = requires(Writer& w, const T& t, const Value& v, T& out) {
  Codec<T>::write(w, t);
  { Codec<T>::read(v, out) } -> std::same_as<ReadStatus>;
};

}  // namespace zazuv::json
