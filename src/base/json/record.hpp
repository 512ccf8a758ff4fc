#pragma once
// Records by field table: each record type declares its keys once, and its
// writer, its reader and the reader's messages follow from that table.
//
//   struct Counts { std::uint32_t words = 0; std::uint32_t chars = 0; };
//   constexpr auto json_record(std::type_identity<Counts>) {
//     return json::record<Counts>("Counts",
//         json::field("words", &Counts::words),
//         json::field("chars", &Counts::chars));
//   }
//   std::string text = json::to_json(Counts{3, 12});   // {"words":3,"chars":12}
//   json::ReadResult<Counts> c = json::read<Counts>(value);
//
// The table function is found by argument-dependent lookup, so it lives
// beside the record in the record's namespace. Enumerations declare
// `json_enum` (json::enumeration), variant records tagged by "kind"
// declare `json_tagged` (json::tagged).
//
// Field rules, by the member's C++ type and the field's flags:
//   T                  required: a missing key fails ("missing field `k`"),
//                      null fails as a wrong type.
//   std::optional<T>   optional: missing or null reads as none; written as
//                      null, or left out with .omit_absent().
//   json::Tristate<T>  patch key: absent / null / value kept apart; written
//                      only when not absent.
//   .defaulted()       a missing key keeps the member's default (the value
//                      of a default-constructed record).
//   .sorted_keys()     (json::Value members) written with the members of
//                      every object in ascending byte order.
//   json::ExtraKeys    (via json::extra_keys) keys the table does not name
//                      are kept there instead of skipped, and written after
//                      the declared keys in ascending byte order.
//
// Reading an object: members in any order; unknown keys are skipped with
// their values; a known key given twice fails ("duplicate field `k`").
// Reading an array: the values in declaration order; a missing trailing
// element is allowed only where the key is defaulted (or a patch key), else
// "invalid length N, expected struct X with M elements"; too many elements
// fail with "invalid length N, expected fewer elements in array".

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/json/codec.hpp"
#include "base/json/parse.hpp"

namespace zazuv::json {

// ---- field tables -------------------------------------------------------

enum FieldFlag : std::uint8_t {
  kRequired = 0,
  kDefaulted = 1,
  kOmitAbsent = 2,
  kSortedKeys = 4,
};

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  std::uint8_t flags = kRequired;

  constexpr Field defaulted() const { return with(kDefaulted); }
  constexpr Field omit_absent() const {
    static_assert(is_optional<T>::value, "only an optional value can be left out");
    return with(kOmitAbsent);
  }
  constexpr Field sorted_keys() const {
    static_assert(std::is_same_v<T, Value> || std::is_same_v<T, std::optional<Value>>,
                  "only free JSON values are sorted");
    return with(kSortedKeys);
  }
  // A key that may be missing in either form: patch keys always, defaulted keys.
  constexpr bool may_be_missing() const {
    return (flags & kDefaulted) || is_tristate<T>::value;
  }

 private:
  constexpr Field with(std::uint8_t f) const {
    Field c = *this;
    c.flags = static_cast<std::uint8_t>(c.flags | f);
    return c;
  }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, kRequired};
}

// The undeclared keys of a record that keeps them, in ascending byte order.
using ExtraKeys = std::map<std::string, Value>;

template <class R>
struct ExtraField {
  ExtraKeys R::*member;
};
template <class R>
constexpr ExtraField<R> extra_keys(ExtraKeys R::*member) {
  return {member};
}

template <class R, class Extra, class... F>
struct RecordTable {
  std::string_view name;
  std::tuple<F...> fields;
  Extra extra;
  static constexpr std::size_t size = sizeof...(F);
  static constexpr bool keeps_extra = !std::is_same_v<Extra, std::nullptr_t>;
};

template <class R, class... F>
constexpr RecordTable<R, std::nullptr_t, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Record, R> && ...), "fields of another record");
  return {name, std::tuple<F...>{fields...}, nullptr};
}

template <class R, class... F>
constexpr RecordTable<R, ExtraField<R>, F...> record_with_extra(std::string_view name,
                                                                 ExtraField<R> extra, F... fields) {
  return {name, std::tuple<F...>{fields...}, extra};
}

template <class E, std::size_t N>
struct EnumTable {
  std::string_view name;
  std::array<std::string_view, N> names;  // index = the enumerator's value
};

// Enumerators must run 0, 1, 2, ... in the order of the names.
template <class E, class... S>
constexpr EnumTable<E, sizeof...(S)> enumeration(std::string_view name, S... names) {
  static_assert(std::is_enum_v<E>);
  return {name, {std::string_view(names)...}};
}

template <class O, class V, std::size_t N>
struct TaggedTable {
  std::string_view name;
  V O::*member;
  std::array<std::string_view, N> tags;  // index = the variant's alternative
};

// A variant record: `member` is the std::variant, whose alternatives are
// records with their own tables; `tags` are the "kind" texts in the order
// of the alternatives.
template <class O, class V, class... S>
constexpr TaggedTable<O, V, sizeof...(S)> tagged(std::string_view name, V O::*member, S... tags) {
  static_assert(std::variant_size_v<V> == sizeof...(S), "one tag per alternative");
  return {name, member, {std::string_view(tags)...}};
}

inline constexpr std::string_view kTagKey = "kind";

template <class T>
concept HasRecordTable = requires { json_record(std::type_identity<T>{}); };
template <class T>
concept HasEnumTable = requires { json_enum(std::type_identity<T>{}); };
template <class T>
concept HasTaggedTable = requires { json_tagged(std::type_identity<T>{}); };

template <class T>
constexpr auto record_table() { return json_record(std::type_identity<T>{}); }
template <class T>
constexpr auto enum_table() { return json_enum(std::type_identity<T>{}); }
template <class T>
constexpr auto tagged_table() { return json_tagged(std::type_identity<T>{}); }

// ---- enumerations -------------------------------------------------------

template <HasEnumTable E>
constexpr std::string_view enum_text(E e) {
  constexpr auto t = enum_table<E>();
  auto i = static_cast<std::size_t>(e);
  return i < t.names.size() ? t.names[i] : std::string_view{};
}

template <HasEnumTable E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  constexpr auto t = enum_table<E>();
  for (std::size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

template <HasEnumTable E>
struct Codec<E> {
  static void write(Writer& w, E e) { w.string(enum_text(e)); }

  // A name as a string, or the one-member object {"name": null}.
  static ReadStatus read(const Value& v, E& out) {
    if (v.is_object()) {
      const auto& members = v.as_object();
      if (members.size() != 1)
        return read_fail(msg::invalid_value("map", "map with a single key"), v.pos);
      auto e = match(members[0].key, members[0].key_pos);
      if (!e) return std::unexpected(e.error());
      if (!members[0].value.is_null())
        return read_fail(msg::invalid_type(msg::unexpected(members[0].value), "unit variant"),
                         members[0].value.pos);
      out = *e;
      return {};
    }
    if (!v.is_string())
      return read_fail(msg::invalid_type(msg::unexpected(v), "variant identifier"), v.pos);
    auto e = match(v.as_string(), v.pos);
    if (!e) return std::unexpected(e.error());
    out = *e;
    return {};
  }

 private:
  static ReadResult<E> match(std::string_view text, Pos pos) {
    static constexpr auto t = enum_table<E>();
    if (auto e = enum_from_text<E>(text)) return *e;
    return read_fail(msg::unknown_variant(text, t.names), pos);
  }
};

// A map keyed by an enumeration: written in the enumeration's declaration
// order; a key that names no enumerator fails as an unknown variant, a key
// given twice keeps the later value.
template <HasEnumTable E, class T>
struct Codec<std::map<E, T>> {
  static void write(Writer& w, const std::map<E, T>& map) {
    w.begin_object();
    for (const auto& [k, e] : map) {
      w.key(enum_text(k));
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static ReadStatus read(const Value& v, std::map<E, T>& out) {
    static constexpr auto t = enum_table<E>();
    if (!v.is_object()) return read_fail(msg::invalid_type(msg::unexpected(v), "a map"), v.pos);
    out.clear();
    for (const auto& m : v.as_object()) {
      auto key = enum_from_text<E>(m.key);
      if (!key) return read_fail(msg::unknown_variant(m.key, t.names), m.key_pos);
      T item{};
      auto r = Codec<T>::read(m.value, item);
      if (!r) return r;
      out.insert_or_assign(*key, std::move(item));
    }
    return {};
  }
};

// ---- records ------------------------------------------------------------

namespace detail {

template <class R, class T>
void write_field(Writer& w, const Field<R, T>& f, const R& r) {
  const T& val = r.*(f.member);
  if constexpr (is_optional<T>::value) {
    if ((f.flags & kOmitAbsent) && !val) return;
  }
  if constexpr (is_tristate<T>::value) {
    if (val.is_absent()) return;
  }
  w.key(f.key);
  if constexpr (std::is_same_v<T, Value>) {
    if (f.flags & kSortedKeys) {
      w.value(sorted_keys(val));
      return;
    }
  } else if constexpr (std::is_same_v<T, std::optional<Value>>) {
    if ((f.flags & kSortedKeys) && val) {
      w.value(sorted_keys(*val));
      return;
    }
  }
  Codec<T>::write(w, val);
}

template <class R, class T>
ReadStatus read_field(const Field<R, T>& f, const Value& v, R& r) {
  T item{};
  auto st = Codec<T>::read(v, item);
  if (!st) return st;
  r.*(f.member) = std::move(item);
  return {};
}

// A key that was not given: settled by the field's rule.
template <class R, class T>
ReadStatus settle_missing(const Field<R, T>& f, R& r, Pos end) {
  if (f.may_be_missing()) return {};
  if constexpr (is_optional<T>::value) {
    r.*(f.member) = std::nullopt;
    return {};
  } else {
    return read_fail(msg::missing_field(f.key), end);
  }
}

template <class Table, std::size_t... I>
int field_index([[maybe_unused]] const Table& t, [[maybe_unused]] std::string_view key,
                std::index_sequence<I...>) {
  int found = -1;
  (void)((std::get<I>(t.fields).key == key ? (found = static_cast<int>(I), true) : false) || ...);
  return found;
}

template <class Table, class R, std::size_t... I>
ReadStatus read_field_at([[maybe_unused]] const Table& t, [[maybe_unused]] std::size_t idx,
                         [[maybe_unused]] const Value& v, [[maybe_unused]] R& r,
                         std::index_sequence<I...>) {
  ReadStatus st;
  (void)((idx == I ? (st = read_field(std::get<I>(t.fields), v, r), true) : false) || ...);
  return st;
}

template <class R, class Table>
void write_fields(Writer& w, const R& r, const Table& t) {
  std::apply([&](const auto&... f) { (write_field(w, f, r), ...); }, t.fields);
  if constexpr (Table::keeps_extra) {
    for (const auto& [k, v] : r.*(t.extra.member)) {
      w.key(k);
      w.value(v);
    }
  }
}

// The object form. `skip` names a member that is not a field (the tag of a
// variant record).
template <class R, class Table>
ReadStatus read_object(const Value& v, R& r, const Table& t, std::string_view skip = {}) {
  constexpr std::size_t N = Table::size;
  constexpr auto seq = std::make_index_sequence<N>{};
  std::array<bool, N> seen{};
  for (const Member& m : v.as_object()) {
    if (!skip.empty() && m.key == skip) continue;
    int idx = field_index(t, m.key, seq);
    if (idx < 0) {
      if constexpr (Table::keeps_extra) (r.*(t.extra.member)).insert_or_assign(m.key, m.value);
      continue;
    }
    auto i = static_cast<std::size_t>(idx);
    if (seen[i]) return read_fail(msg::duplicate_field(m.key), m.key_pos);
    seen[i] = true;
    auto st = read_field_at(t, i, m.value, r, seq);
    if (!st) return st;
  }
  ReadStatus st;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((seen[I] ? true : (st = settle_missing(std::get<I>(t.fields), r, v.end), bool(st))) && ...);
  }(seq);
  return st;
}

// The array form: values in declaration order.
template <class R, class Table>
ReadStatus read_array(std::span<const Value> items, Pos end, R& r, const Table& t,
                      std::string_view struct_text) {
  constexpr std::size_t N = Table::size;
  ReadStatus st;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    [[maybe_unused]] auto one = [&](const auto& f, std::size_t i) -> bool {
      if (i < items.size()) {
        st = read_field(f, items[i], r);
      } else if (!f.may_be_missing()) {
        st = read_fail(msg::invalid_length(items.size(), msg::struct_with(struct_text, N)), end);
      }
      return bool(st);
    };
    (void)(one(std::get<I>(t.fields), I) && ...);
  }(std::make_index_sequence<N>{});
  if (!st) return st;
  if (items.size() > N) return read_fail(msg::invalid_length(items.size(), msg::kFewerElements), end);
  return {};
}

template <class R, class Table>
ReadStatus read_record(const Value& v, R& r, const Table& t, std::string_view struct_text) {
  if (v.is_object()) return read_object(v, r, t);
  if (v.is_array()) return read_array(std::span<const Value>(v.as_array()), v.end, r, t, struct_text);
  return read_fail(msg::invalid_type(msg::unexpected(v), struct_text), v.pos);
}

}  // namespace detail

template <HasRecordTable R>
struct Codec<R> {
  static void write(Writer& w, const R& r) {
    w.begin_object();
    detail::write_fields(w, r, record_table<R>());
    w.end_object();
  }
  static ReadStatus read(const Value& v, R& out) {
    static constexpr auto t = record_table<R>();
    static const std::string text = "struct " + std::string(t.name);
    return detail::read_record(v, out, t, text);
  }
};

// ---- variant records tagged by "kind" -----------------------------------

template <HasTaggedTable O>
struct Codec<O> {
  static void write(Writer& w, const O& o) {
    static constexpr auto t = tagged_table<O>();
    const auto& var = o.*(t.member);
    w.begin_object();
    w.key(kTagKey);
    w.string(t.tags[var.index()]);
    std::visit([&](const auto& alt) {
      using A = std::decay_t<decltype(alt)>;
      detail::write_fields(w, alt, record_table<A>());
    }, var);
    w.end_object();
  }

  static ReadStatus read(const Value& v, O& out) {
    static constexpr auto t = tagged_table<O>();
    if (v.is_object()) {
      const Value* tag = nullptr;
      for (const Member& m : v.as_object()) {
        if (m.key != kTagKey) continue;
        if (tag) return read_fail(msg::duplicate_field(kTagKey), m.key_pos);
        tag = &m.value;
      }
      if (!tag) return read_fail(msg::missing_field(kTagKey), v.end);
      auto idx = tag_index(*tag);
      if (!idx) return std::unexpected(idx.error());
      return read_alternative(*idx, out, [&](auto& alt, const auto& table, std::string_view) {
        return detail::read_object(v, alt, table, kTagKey);
      });
    }
    if (v.is_array()) {
      std::span<const Value> items(v.as_array());
      if (items.empty()) return read_fail(msg::missing_field(kTagKey), v.end);
      auto idx = tag_index(items[0]);
      if (!idx) return std::unexpected(idx.error());
      return read_alternative(*idx, out, [&](auto& alt, const auto& table, std::string_view text) {
        return detail::read_array(items.subspan(1), v.end, alt, table, text);
      });
    }
    static const std::string text = "internally tagged enum " + std::string(t.name);
    return read_fail(msg::invalid_type(msg::unexpected(v), text), v.pos);
  }

 private:
  using Variant = std::remove_reference_t<decltype(std::declval<O&>().*(tagged_table<O>().member))>;

  static ReadResult<std::size_t> tag_index(const Value& tag) {
    static constexpr auto t = tagged_table<O>();
    if (!tag.is_string())
      return read_fail(msg::invalid_type(msg::unexpected(tag), "variant identifier"), tag.pos);
    for (std::size_t i = 0; i < t.tags.size(); ++i)
      if (t.tags[i] == tag.as_string()) return i;
    return read_fail(msg::unknown_variant(tag.as_string(), t.tags), tag.pos);
  }

  // Member templates rather than templated lambdas: GCC 12 merges such
  // lambdas across the instantiations of two tagged records read in one
  // translation unit, and assigns one record's alternative to the other's
  // variant.
  template <std::size_t K, class Fn>
  static void read_one(O& out, Fn& fn, ReadStatus& st) {
    static constexpr auto t = tagged_table<O>();
    using A = std::variant_alternative_t<K, Variant>;
    static constexpr auto table = record_table<A>();
    static const std::string text = "struct variant " + std::string(table.name);
    A alt{};
    st = fn(alt, table, text);
    if (st) out.*(t.member) = std::move(alt);
  }

  template <class Fn, std::size_t... I>
  static ReadStatus read_alternative_at(std::size_t idx, O& out, Fn& fn, std::index_sequence<I...>) {
    ReadStatus st;
    (void)((idx == I ? (read_one<I>(out, fn, st), true) : false) || ...);
    return st;
  }

  template <class Fn>
  static ReadStatus read_alternative(std::size_t idx, O& out, Fn&& fn) {
    return read_alternative_at(idx, out, fn, std::make_index_sequence<std::variant_size_v<Variant>>{});
  }
};

// ---- the entry points ---------------------------------------------------

template <HasCodec T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// A record (or any value with a codec) as JSON text.
template <HasCodec T>
std::string to_json(const T& v, Layout layout = Layout::Compact) {
  Writer w(layout);
  Codec<T>::write(w, v);
  return w.take();
}

// True when the record's table declares the key.
template <HasRecordTable R>
bool declares_key(std::string_view key) {
  constexpr auto table = json_record(std::type_identity<R>{});
  return detail::field_index(table, key, std::make_index_sequence<decltype(table)::size>{}) >= 0;
}

// The same as an in-memory value, for the places that keep values rather
// than text (the error record, settings entries).
template <HasCodec T>
Value to_value(const T& v) {
  auto parsed = parse(to_json(v));
  return parsed ? std::move(*parsed) : Value();
}

template <HasCodec T>
ReadResult<T> read(const Value& v) {
  T out{};
  auto st = Codec<T>::read(v, out);
  if (!st) return std::unexpected(std::move(st).error());
  return out;
}

// Reads a record from the text of a file: a parse failure or a reader
// failure, each with " at line {} column {}" where reading stopped.
template <HasCodec T>
std::expected<T, std::string> read_text(std::string_view text, ParseOptions options = {}) {
  auto v = parse(text, options);
  if (!v) return std::unexpected(v.error().to_string());
  auto r = read<T>(*v);
  if (!r) return std::unexpected(r.error().with_position());
  return std::move(*r);
}

}  // namespace zazuv::json
