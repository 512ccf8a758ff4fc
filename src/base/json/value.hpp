#pragma once
// The in-memory JSON value.
//
// Objects keep their members in document order and keep repeated keys, so
// that record readers can refuse a key given twice and report where it
// stood. Every value remembers the line and column it started at (and a
// container where it ended) for messages about files.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zazuv::json {

// 1-based line and column (in bytes); {0, 0} for values built in code.
struct Pos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const Pos&) const = default;
};

// A JSON number as it was read: an integer literal that fits 64 bits keeps
// its exact value; a literal with a fraction or exponent (or one too large
// for 64 bits, or "-0") is a double.
class Number {
 public:
  enum class Kind : std::uint8_t { UInt, Int, Float };

  constexpr Number() = default;
  static constexpr Number uint(std::uint64_t v) { Number n; n.kind_ = Kind::UInt; n.u_ = v; return n; }
  // A non-negative value is stored as UInt, so that 5 reads the same however it was made.
  static constexpr Number sint(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    Number n; n.kind_ = Kind::Int; n.i_ = v; return n;
  }
  static constexpr Number real(double v) { Number n; n.kind_ = Kind::Float; n.d_ = v; return n; }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_integer() const { return kind_ != Kind::Float; }
  constexpr std::uint64_t as_uint() const { return u_; }   // Kind::UInt only
  constexpr std::int64_t as_int() const { return i_; }     // Kind::Int only
  constexpr double as_double() const {
    switch (kind_) {
      case Kind::UInt: return static_cast<double>(u_);
      case Kind::Int: return static_cast<double>(i_);
      case Kind::Float: return d_;
    }
    return d_;
  }
  bool operator==(const Number& o) const;

 private:
  Kind kind_ = Kind::UInt;
  union {
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double d_;
  };
};

enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
std::string_view type_name(Type t);

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // The constructors are defined below Member: clang instantiates the
  // variant's constexpr members right here and needs Member complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(Number n);
  Value(int v);
  Value(long v);
  Value(long long v);
  Value(unsigned v);
  Value(unsigned long v);
  Value(unsigned long long v);
  Value(double v);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value array();
  static Value array(Array a);
  static Value object();
  static Value object(Object o);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Accessors; calling one for another type is a programming error.
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // First member with this key, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;
  // Appends a member (objects) or an element (arrays); returns the new value.
  Value& add(std::string key, Value v);
  Value& push_back(Value v);

  // Where the value started and, for arrays and objects, where it ended.
  Pos pos;
  Pos end;

  // Structural equality: same types, same numbers, same members in the same
  // order. Positions are not compared.
  bool operator==(const Value& o) const;

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  Pos key_pos;
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(Number n) : data_(n) {}
inline Value::Value(int v) : data_(Number::sint(v)) {}
inline Value::Value(long v) : data_(Number::sint(v)) {}
inline Value::Value(long long v) : data_(Number::sint(v)) {}
inline Value::Value(unsigned v) : data_(Number::uint(v)) {}
inline Value::Value(unsigned long v) : data_(Number::uint(v)) {}
inline Value::Value(unsigned long long v) : data_(Number::uint(v)) {}
inline Value::Value(double v) : data_(Number::real(v)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline Value Value::array() { return Value(Array{}); }
inline Value Value::array(Array a) { return Value(std::move(a)); }
inline Value Value::object() { return Value(Object{}); }
inline Value Value::object(Object o) { return Value(std::move(o)); }

// A copy of `v` whose object members are sorted by key in byte order, at
// every level (a stable sort: repeated keys keep their order).
Value sorted_keys(Value v);

}  // namespace zazuv::json
