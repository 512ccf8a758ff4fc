/*
 * Checks how C++ structs, enums and tagged variants map to JSON and back, and the exact wording of
 * errors. A type is described by a constexpr json_record, json_enum or json_tagged overload, which
 * serves both reading and writing. The order of fields in a record fixes the order of written
 * keys, the positions in the array form and which missing field is named first. Tests parse text
 * into a Value, read a type from it and compare the fields or the message; read_text() and
 * read_arg() add a source position or the argument and command to that message.
 */
#include "base/json/record.hpp"

#include <gtest/gtest.h>

#include "base/clip_text.hpp"
#include "base/json/args.hpp"
#include "base/json/ipc_error_json.hpp"

namespace zazuv::json {
namespace {

// Both keys are required when reading: the zeros are initial values in C++ and not defaults for
// the JSON, as neither field is marked defaulted().
struct Tally {
  std::uint32_t words = 0;
  std::uint32_t chars = 0;
  bool operator==(const Tally&) const = default;
};
// The std::type_identity argument carries no data and serves to pick the overload, so a type can
// be described without building one.
constexpr auto json_record(std::type_identity<Tally>) {
  return record<Tally>("Tally", field("words", &Tally::words), field("chars", &Tally::chars));
}

enum class Shade { red, green, blue, deep_sea, sort_key };
// Names are matched to enumerators by position, so a new one must go to the same place in both
// lists. The text may differ from the C++ name, as sort_key and "sort-key" show.
constexpr auto json_enum(std::type_identity<Shade>) {
  return enumeration<Shade>("Shade", "red", "green", "blue", "deep_sea", "sort-key");
}
// This enum and the next have two names and one, since the list of expected names is worded
// differently for one, two or more.
enum class Pair2 { left, right };
constexpr auto json_enum(std::type_identity<Pair2>) { return enumeration<Pair2>("Pair2", "left", "right"); }
enum class Solo { only };
constexpr auto json_enum(std::type_identity<Solo>) { return enumeration<Solo>("Solo", "only"); }

// Gathers many kinds of field in one record. An optional may be missing from an object without
// being marked; a plain field needs defaulted() for that and then keeps its initial value, such as
// 3 for level.
struct Item {
  std::string id;
  std::optional<std::string> label;        // null when absent
  std::optional<std::string> color;        // left out when absent
  std::vector<std::string> tags;
  Shade shade = Shade::red;
  std::int32_t delta = 0;
  double at = 0;
  Tally tally;
  std::optional<std::uint64_t> big;
  bool compile = true;                     // default true
  std::uint8_t level = 3;                  // default 3
  bool operator==(const Item&) const = default;
};
// The two defaulted() fields stand last, because the array form can leave out values only from its
// end. omit_absent() matters when writing: an empty color has no key, while an empty label is
// written as null.
constexpr auto json_record(std::type_identity<Item>) {
  return record<Item>("Item", field("id", &Item::id), field("label", &Item::label),
                      field("color", &Item::color).omit_absent(), field("tags", &Item::tags),
                      field("shade", &Item::shade), field("delta", &Item::delta), field("at", &Item::at),
                      field("tally", &Item::tally), field("big", &Item::big),
                      field("compile", &Item::compile).defaulted(),
                      field("level", &Item::level).defaulted());
}

Value parsed(std::string_view text) {
  auto v = parse(text);
  // ASSERT_TRUE needs a function that returns void, so a bad text is recorded as a failure here
  // and a default Value goes on to the caller.
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

template <class T>
std::string read_message(std::string_view text) {
  auto r = read<T>(parsed(text));
  // Success becomes the text ok, so one table can hold accepted and refused inputs.
  return r ? std::string("ok") : r.error().message;
}

constexpr std::string_view kItem =
    R"({"id":"a","label":null,"tags":["x"],"shade":"blue","delta":-4,"at":2.5,)"
    R"("tally":{"words":1,"chars":2},"big":null})";

TEST(JsonRecordTest, WritesKeysInDeclarationOrder) {
  Item it;
  it.id = "a";
  it.tags = {"x"};
  it.shade = Shade::blue;
  it.delta = -4;
  // A double with a whole value is written as 2.0, so a reader still sees a float.
  it.at = 2;
  it.tally = {1, 2};
  EXPECT_EQ(to_json(it),
            R"({"id":"a","label":null,"tags":["x"],"shade":"blue","delta":-4,"at":2.0,)"
            R"("tally":{"words":1,"chars":2},"big":null,"compile":true,"level":3})");
  it.label = "L";
  // Once set, color appears in its declared place between label and tags, with its quote escaped.
  it.color = "c\"1";
  it.big = 18446744073709551615ull;
  it.shade = Shade::sort_key;
  EXPECT_EQ(to_json(it),
            R"({"id":"a","label":"L","color":"c\"1","tags":["x"],"shade":"sort-key","delta":-4,)"
            R"("at":2.0,"tally":{"words":1,"chars":2},"big":18446744073709551615,"compile":true,"level":3})");
}

TEST(JsonRecordTest, ReadsObjectFormWithDefaultsAndAbsentValues) {
  auto r = read<Item>(parsed(kItem));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->label);
  EXPECT_FALSE(r->color);
  EXPECT_EQ(r->shade, Shade::blue);
  EXPECT_EQ(r->delta, -4);
  EXPECT_EQ(r->at, 2.5);
  EXPECT_EQ(r->tally, (Tally{1, 2}));
  EXPECT_TRUE(r->compile);
  EXPECT_EQ(r->level, 3);
  // Written and read back, the record is the same.
  auto again = read<Item>(parsed(to_json(*r)));
  ASSERT_TRUE(again);
  // Holds although the written form spells out compile and level, which the first text lacked.
  EXPECT_EQ(*again, *r);
  // Members in another order, unknown keys of any shape skipped.
  auto shuffled = read<Item>(parsed(
      R"({"x":{"deep":[1,{"id":3}]},"tally":[5,6],"id":"b","big":7,"at":1,"delta":0,)"
      R"("shade":{"green":null},"tags":[],"label":"l","compile":false,"color":"c","level":9,"y":null})"));
  // The id inside the unknown x must not be taken for the record's own. The text also mixes forms:
  // tally is an array, shade a map with one key, and at a whole number that becomes 1.0.
  ASSERT_TRUE(shuffled) << shuffled.error().message;
  EXPECT_EQ(shuffled->tally, (Tally{5, 6}));
  EXPECT_EQ(shuffled->shade, Shade::green);
  EXPECT_EQ(shuffled->at, 1.0);
  EXPECT_EQ(shuffled->big, 7u);
  EXPECT_EQ(shuffled->label, "l");
  EXPECT_EQ(shuffled->color, "c");
  EXPECT_FALSE(shuffled->compile);
  EXPECT_EQ(shuffled->level, 9);
}

// The wrong kind of JSON value is an invalid type, while an integer outside the field's range is
// an invalid value: 4294967295 fits u32 and 4294967296 does not. Floats are refused for integer
// fields even when whole, so 1.0 and 1e2 fail.
TEST(JsonRecordTest, ReaderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"words":1})", "missing field `chars`"},
      {R"({"chars":1,"words":1,"words":1})", "duplicate field `words`"},
      {R"({"words":"1","chars":1})", R"(invalid type: string "1", expected u32)"},
      {R"({"words":"a\"b\n","chars":1})", R"(invalid type: string "a\"b\n", expected u32)"},
      {R"({"words":null,"chars":1})", "invalid type: null, expected u32"},
      {R"({"words":true,"chars":1})", "invalid type: boolean `true`, expected u32"},
      {R"({"words":[],"chars":1})", "invalid type: sequence, expected u32"},
      {R"({"words":{},"chars":1})", "invalid type: map, expected u32"},
      {R"({"words":1.0,"chars":1})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"words":1e2,"chars":1})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"words":-3,"chars":1})", "invalid value: integer `-3`, expected u32"},
      {R"({"words":4294967296,"chars":1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"words":4294967295,"chars":0})", "ok"},
      {R"([1])", "invalid length 1, expected struct Tally with 2 elements"},
      {R"([])", "invalid length 0, expected struct Tally with 2 elements"},
      {R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {R"([1,2])", "ok"},
      {R"("x")", R"(invalid type: string "x", expected struct Tally)"},
      {R"(null)", "invalid type: null, expected struct Tally"},
      {R"(7)", "invalid type: integer `7`, expected struct Tally"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_message<Tally>(c.text), c.message) << c.text;
}

// Reading stops at the first bad value, so a case can leave out the fields after the one it is
// about: {"id":1} reports the number and not the missing tags. Messages carry no path, so the
// missing chars inside tally reads as it would for Tally alone.
TEST(JsonRecordTest, NestedAndFieldTypeMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"id":1})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","tags":"x"})", R"(invalid type: string "x", expected a sequence)"},
      {R"({"id":"a","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":0,"at":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":0,"at":1,"tally":{"words":1}})",
       "missing field `chars`"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":0,"at":1,"tally":[1,2],"big":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":0,"at":1,"tally":[1,2],"big":1,"level":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"id":"a","label":null,"tags":[],"shade":"red","delta":0,"at":1,"tally":[1,2],"big":1,"compile":1})",
       "invalid type: integer `1`, expected a boolean"},
      // A value of the wrong type is reported before a later missing key.
      {R"({"id":"a","label":5})", "invalid type: integer `5`, expected a string"},
      // Missing keys are reported in declaration order once all members are read.
      {R"({"id":"a"})", "missing field `tags`"},
      // Optional keys without a default may be missing in the object form.
      {R"({"id":"a","tags":[],"shade":"red","delta":0,"at":1,"tally":[1,2]})", "ok"},
      {R"({"id":"a","id":"a"})", "duplicate field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_message<Item>(c.text), c.message) << c.text;
}

// A variant is given as a string or as a map with that one key and null. Names match exactly, so a
// capital or a leading space makes them unknown, and a number is not taken as an index.
TEST(JsonRecordTest, EnumerationForms) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"("deep_sea")", "ok"},
      {R"("sort-key")", "ok"},
      {R"({"blue":null})", "ok"},
      {R"("Blue")", "unknown variant `Blue`, expected one of `red`, `green`, `blue`, `deep_sea`, `sort-key`"},
      {R"(" blue")", "unknown variant ` blue`, expected one of `red`, `green`, `blue`, `deep_sea`, `sort-key`"},
      {R"({"Blue":null})", "unknown variant `Blue`, expected one of `red`, `green`, `blue`, `deep_sea`, `sort-key`"},
      {R"({"blue":1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"blue":null,"red":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(2)", "invalid type: integer `2`, expected variant identifier"},
      {R"(null)", "invalid type: null, expected variant identifier"},
      {R"(["blue"])", "invalid type: sequence, expected variant identifier"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_message<Shade>(c.text), c.message) << c.text;
  EXPECT_EQ(read_message<Pair2>(R"("up")"), "unknown variant `up`, expected `left` or `right`");
  // The text found is quoted bounded, whatever its length.
  const std::string huge(1 << 20, 'q');
  const std::string quoted = std::string(util::kQuotedChars, 'q') + "\u2026";
  EXPECT_EQ(read_message<Pair2>("\"" + huge + "\""), "unknown variant `" + quoted + "`, expected `left` or `right`");
  EXPECT_EQ(read_message<Tally>("\"" + huge + "\""), "invalid type: string \"" + quoted + "\", expected struct Tally");
  EXPECT_EQ(read_message<Solo>(R"("x")"), "unknown variant `x`, expected `only`");
  EXPECT_EQ(enum_text(Shade::sort_key), "sort-key");
  EXPECT_EQ(enum_from_text<Shade>("green"), Shade::green);
  // The direct lookup is exact as well, but answers nullopt instead of an error.
  EXPECT_EQ(enum_from_text<Shade>("Green"), std::nullopt);
}

TEST(JsonRecordTest, ArrayFormTakesDefaultsOnlyAtTheEnd) {
  // All eleven values.
  auto full = read<Item>(parsed(R"(["a",null,null,[],"red",0,1,[1,2],null,false,4])"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_FALSE(full->compile);
  EXPECT_EQ(full->level, 4);
  // The two defaulted ones may be missing at the end.
  auto short_ok = read<Item>(parsed(R"(["a",null,null,[],"red",0,1,[1,2],null])"));
  ASSERT_TRUE(short_ok) << short_ok.error().message;
  EXPECT_TRUE(short_ok->compile);
  EXPECT_EQ(short_ok->level, 3);
  // An optional key without a default must still be there (as null).
  EXPECT_EQ(read_message<Item>(R"(["a",null,null,[],"red",0,1,[1,2]])"),
            "invalid length 8, expected struct Item with 11 elements");
  // Twelve values for eleven fields: a surplus one is an error, unlike an unknown key in an
  // object, which is skipped.
  EXPECT_EQ(read_message<Item>(R"(["a",null,null,[],"red",0,1,[1,2],null,true,1,0])"),
            "invalid length 12, expected fewer elements in array");
}

struct OneKey {
  std::string name;
};
constexpr auto json_record(std::type_identity<OneKey>) {
  return record<OneKey>("OneKey", field("name", &OneKey::name));
}

TEST(JsonRecordTest, LengthMessageUsesSingularForOneKey) {
  EXPECT_EQ(read_message<OneKey>("[]"), "invalid length 0, expected struct OneKey with 1 element");
}

// Wraps a variant so that json_tagged has a member to point at. Each alternative is a record of
// its own, and its fields are written next to kind in the same object.
struct Change {
  struct Written {
    std::string hash;
    Tally counts;
    std::optional<std::string> stamp;
  };
  struct Busy {};
  struct Clash {
    std::string theirs;
  };
  std::variant<Written, Busy, Clash> value;
};
constexpr auto json_record(std::type_identity<Change::Written>) {
  return record<Change::Written>("Change::Written", field("hash", &Change::Written::hash),
                                 field("counts", &Change::Written::counts),
                                 field("stamp", &Change::Written::stamp).omit_absent());
}
constexpr auto json_record(std::type_identity<Change::Busy>) { return record<Change::Busy>("Change::Busy"); }
constexpr auto json_record(std::type_identity<Change::Clash>) {
  return record<Change::Clash>("Change::Clash", field("theirs", &Change::Clash::theirs));
}
// The names follow the order of the variant's alternatives: index 0 is written, 1 is busy and 2 is
// clash. Swapping two would read a text into the wrong struct.
constexpr auto json_tagged(std::type_identity<Change>) {
  return tagged<Change>("Change", &Change::value, "written", "busy", "clash");
}

TEST(JsonRecordTest, TaggedVariantsWriteKindFirst) {
  EXPECT_EQ(to_json(Change{Change::Busy{}}), R"({"kind":"busy"})");
  EXPECT_EQ(to_json(Change{Change::Written{"h", {1, 2}, std::nullopt}}),
            R"({"kind":"written","hash":"h","counts":{"words":1,"chars":2}})");
  EXPECT_EQ(to_json(Change{Change::Written{"h", {1, 2}, "s"}}),
            R"({"kind":"written","hash":"h","counts":{"words":1,"chars":2},"stamp":"s"})");
  EXPECT_EQ(to_json(Change{Change::Clash{"t"}}), R"({"kind":"clash","theirs":"t"})");
}

TEST(JsonRecordTest, TaggedVariantsRead) {
  // kind comes last here, so the reader has to find it before it can tell which record the other
  // keys belong to.
  auto tail = read<Change>(parsed(R"({"theirs":"t","kind":"clash"})"));
  ASSERT_TRUE(tail) << tail.error().message;
  ASSERT_EQ(tail->value.index(), 2u);
  EXPECT_EQ(std::get<2>(tail->value).theirs, "t");
  auto busy = read<Change>(parsed(R"({"kind":"busy","extra":[1]})"));
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->value.index(), 1u);
  // In the array form the first element is the variant name and the rest are that record's fields
  // by position.
  auto arr = read<Change>(parsed(R"(["written","h",[1,2],null])"));
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(std::get<0>(arr->value).counts, (Tally{1, 2}));

  struct Case {
    std::string text;
    std::string message;
  };
  // Lengths in these messages leave out the name: ["written","h"] counts as 1 of 3 fields, and
  // ["clash","t","u"] as 2 for a record that has one.
  const Case cases[] = {
      {R"({"theirs":"t"})", "missing field `kind`"},
      {R"({"kind":"clash","kind":"clash","theirs":"t"})", "duplicate field `kind`"},
      {R"({"kind":"Clash"})", "unknown variant `Clash`, expected one of `written`, `busy`, `clash`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"clash"})", "missing field `theirs`"},
      {R"({"kind":"clash","theirs":"a","theirs":"b"})", "duplicate field `theirs`"},
      {R"({"kind":"written","hash":"h","counts":{"words":1,"chars":-1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"("busy")", R"(invalid type: string "busy", expected internally tagged enum Change)"},
      {R"([])", "missing field `kind`"},
      {R"(["written","h"])", "invalid length 1, expected struct variant Change::Written with 3 elements"},
      {R"(["clash","t","u"])", "invalid length 2, expected fewer elements in array"},
      {R"(["busy"])", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_message<Change>(c.text), c.message) << c.text;
}

// Tristate tells three inputs apart: missing, null and a value. std::optional has just two states,
// so for keywords a null and a missing key read the same.
struct Patch {
  Tristate<std::string> label;
  std::optional<std::vector<std::string>> keywords;
  Tristate<std::uint32_t> target;
};
// keywords needs defaulted() to be left out at the end of the array form; the Tristate target
// after it may be missing there without a mark.
constexpr auto json_record(std::type_identity<Patch>) {
  return record<Patch>("Patch", field("label", &Patch::label), field("keywords", &Patch::keywords).defaulted(),
                       field("target", &Patch::target));
}

TEST(JsonRecordTest, ThreeStateKeysKeepNullApartFromMissing) {
  auto missing = read<Patch>(parsed(R"({})"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->label.is_absent());
  EXPECT_TRUE(missing->target.is_absent());
  EXPECT_FALSE(missing->keywords);
  auto nulls = read<Patch>(parsed(R"({"label":null,"keywords":null,"target":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_TRUE(nulls->label.is_null());
  EXPECT_TRUE(nulls->target.is_null());
  EXPECT_FALSE(nulls->keywords);  // null counts as absent here
  auto set = read<Patch>(parsed(R"({"label":"x","keywords":["k"],"target":5})"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->label.value(), "x");
  EXPECT_EQ(set->target.value(), 5u);
  EXPECT_EQ(*set->keywords, std::vector<std::string>{"k"});
  EXPECT_EQ(read_message<Patch>(R"({"target":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_message<Patch>(R"({"target":"5"})"), R"(invalid type: string "5", expected u32)");
  // Array form: any trailing patch key may be missing.
  auto arr = read<Patch>(parsed(R"([null])"));
  ASSERT_TRUE(arr);
  // The single null went to label; keywords and target lie past the end of the array.
  EXPECT_TRUE(arr->label.is_null());
  EXPECT_TRUE(arr->target.is_absent());
  // Written: absent keys left out, null as null.
  EXPECT_EQ(to_json(*nulls), R"({"label":null,"keywords":null,"target":null})");
  // keywords lacks omit_absent(), so it is written as null even when it was missing, while absent
  // Tristate keys leave no trace.
  EXPECT_EQ(to_json(*missing), R"({"keywords":null})");
}

struct Settings {
  std::string name;
  ExtraKeys extra;
};
// extra is named apart from the fields, as it has no key of its own: keys that match no field are
// collected there instead of being skipped.
constexpr auto json_record(std::type_identity<Settings>) {
  return record_with_extra<Settings>("Settings", extra_keys(&Settings::extra), field("name", &Settings::name));
}

TEST(JsonRecordTest, RecordThatKeepsUnknownKeysWritesThemSortedAfterItsOwn) {
  auto r = read<Settings>(parsed(R"({"zeta":{"a":1},"name":"n","alpha":[true]})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->extra.size(), 2u);
  EXPECT_EQ(to_json(*r), R"({"name":"n","alpha":[true],"zeta":{"a":1}})");
}

struct Loose {
  json::Value meta;
};
constexpr auto json_record(std::type_identity<Loose>) {
  return record<Loose>("Loose", field("meta", &Loose::meta).sorted_keys());
}

TEST(JsonRecordTest, SortedFreeValue) {
  // The struct is built directly, without read(), so the sorting is done on writing. It reaches
  // the inner map too, where d and c change places.
  Loose l{parsed(R"({"b":1,"a":{"d":2,"c":3}})")};
  EXPECT_EQ(to_json(l), R"({"meta":{"a":{"c":3,"d":2},"b":1}})");
}

TEST(JsonRecordTest, FileReadsCarryThePosition) {
  auto bad = read_text<Tally>("{\n  \"words\": 1,\n  \"chars\": \"x\"\n}");
  ASSERT_FALSE(bad);
  // A wrong value is placed at its first character, here the quote in column 12.
  EXPECT_EQ(bad.error(), R"(invalid type: string "x", expected u32 at line 3 column 12)");
  auto missing = read_text<Tally>("{\n  \"words\": 1\n}");
  ASSERT_FALSE(missing);
  // A missing field has no place of its own, so the position is that of the object's closing
  // brace.
  EXPECT_EQ(missing.error(), "missing field `chars` at line 3 column 1");
  auto dup = read_text<Tally>(R"({"words":1,"words":2})");
  ASSERT_FALSE(dup);
  // The position is where the second of the two keys starts.
  EXPECT_EQ(dup.error(), "duplicate field `words` at line 1 column 12");
  auto syntax = read_text<Tally>("{\"words\":1,");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error(), "EOF while parsing an object at line 1 column 12");
  auto good = read_text<Tally>(" [3, 4] ");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, (Tally{3, 4}));
}

TEST(JsonRecordTest, IpcErrorIsKindThenMessage) {
  IpcError e = error::to_ipc_error(CoreError::NoProject());
  EXPECT_EQ(to_json(e), R"({"kind":"no_project","message":"no project is open"})");
  // The braces take the message before the kind, the reverse of the order in the JSON.
  Value v = to_value(IpcError{"x \"y\"", IpcErrorKind::not_implemented});
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.as_object()[0].key, "kind");
  EXPECT_EQ(v.find("kind")->as_string(), "not_implemented");
  EXPECT_EQ(v.find("message")->as_string(), "x \"y\"");
}

TEST(JsonArgsTest, InvalidArgumentTexts) {
  Value args = parsed(R"({"id":"d1","baseHash":7,"twice":1,"twice":2,"reason":{"blur":null}})");
  // twice is repeated in these arguments, but reading id still works: a duplicate is reported when
  // that key itself is asked for.
  auto id = read_arg<std::string>(args, "id", "doc_read");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "d1");
  EXPECT_EQ(read_arg<std::string>(args, "baseHash", "doc_write").error(),
            "invalid args `baseHash` for command `doc_write`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(read_arg<std::string>(args, "body", "doc_write").error(),
            "invalid args `body` for command `doc_write`: command doc_write missing required key body");
  EXPECT_EQ(read_arg<int>(args, "twice", "x").error(), "invalid args `twice` for command `x`: duplicate field `twice`");
  // A missing key is fine when the asked type is optional; for a plain string such as body above
  // it is an error.
  auto none = read_arg<std::optional<std::string>>(args, "title", "history_snapshot");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(read_arg<Shade>(args, "reason", "c").error(),
            "invalid args `reason` for command `c`: unknown variant `blur`, expected one of `red`, `green`, "
            "`blue`, `deep_sea`, `sort-key`");
  // Arguments that are not an object count as having no keys.
  EXPECT_EQ(read_arg<Tally>(Value(nullptr), "t", "c").error(),
            "invalid args `t` for command `c`: command c missing required key t");
  // An underscore is dropped and the letter after it raised; a name without one is unchanged.
  EXPECT_EQ(camel_case("base_hash"), "baseHash");
  EXPECT_EQ(camel_case("move_to"), "moveTo");
  EXPECT_EQ(camel_case("id"), "id");
}

}  // namespace
}  // namespace zazuv::json
