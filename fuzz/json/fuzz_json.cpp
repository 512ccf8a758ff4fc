// Parses arbitrary bytes as JSON. Whatever parses must write (both layouts)
// to text that parses back to the same value, and must go through the
// record readers without harm: a record that reads writes out and reads
// back to itself. Nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/json.hpp"

using namespace zazuv;

namespace fuzzrec {

enum class Tone { low, high, sort_key };
// Found by argument-dependent lookup through the type argument of type_identity, so it must stay
// in Tone's namespace. The names follow the order of the enumerators, and the third is spelled
// with a hyphen, unlike its enumerator.
constexpr auto json_enum(std::type_identity<Tone>) { return json::enumeration<Tone>("Tone", "low", "high", "sort-key"); }

struct Leaf {
  std::uint32_t n = 0;
  std::int32_t d = 0;
  bool operator==(const Leaf&) const = default;
};
constexpr auto json_record(std::type_identity<Leaf>) {
  return json::record<Leaf>("Leaf", json::field("n", &Leaf::n), json::field("d", &Leaf::d));
}

// Every kind of field the tables know.
struct Rec {
  std::string id;
  std::optional<std::string> note;
  // Same type as note, but its table entry adds omit_absent, so both ways of declaring an optional
  // field are run.
  std::optional<std::string> gone;
  std::vector<Leaf> leaves;
  Tone tone = Tone::low;
  double at = 0;
  std::optional<std::uint64_t> big;
  json::Tristate<std::string> label;
  std::map<std::string, std::int64_t> counts;
  json::Value meta;
  bool flag = true;
  // Written out by hand, so a field added to Rec must be added here as well as to its table;
  // otherwise the round trip would not notice that its value was lost.
  bool operator==(const Rec& o) const {
    // NaN never reads from JSON, so plain comparison of `at` is sound.
    return id == o.id && note == o.note && gone == o.gone && leaves == o.leaves && tone == o.tone && at == o.at &&
           big == o.big && label == o.label && counts == o.counts && meta == o.meta && flag == o.flag;
  }
};
constexpr auto json_record(std::type_identity<Rec>) {
  return json::record<Rec>("Rec", json::field("id", &Rec::id), json::field("note", &Rec::note),
                           json::field("gone", &Rec::gone).omit_absent(), json::field("leaves", &Rec::leaves),
                           json::field("tone", &Rec::tone), json::field("at", &Rec::at), json::field("big", &Rec::big),
                           json::field("label", &Rec::label), json::field("counts", &Rec::counts),
                           json::field("meta", &Rec::meta), json::field("flag", &Rec::flag).defaulted());
}

struct Shape {
  struct Dot {
    bool operator==(const Dot&) const = default;
  };
  struct Box {
    Leaf size;
    std::optional<Tone> tone;
    bool operator==(const Box&) const = default;
  };
  // The alternatives stand in the same order as the tags "dot", "box" and "rec" in json_tagged;
  // keep the two lists in step. Dot covers a case with no fields, and Rec a large one.
  std::variant<Dot, Box, Rec> value;
  bool operator==(const Shape&) const = default;
};
constexpr auto json_record(std::type_identity<Shape::Dot>) { return json::record<Shape::Dot>("Shape::Dot"); }
constexpr auto json_record(std::type_identity<Shape::Box>) {
  return json::record<Shape::Box>("Shape::Box", json::field("size", &Shape::Box::size),
                                  json::field("tone", &Shape::Box::tone));
}
constexpr auto json_tagged(std::type_identity<Shape>) {
  return json::tagged<Shape>("Shape", &Shape::value, "dot", "box", "rec");
}

}  // namespace fuzzrec

namespace {

// Goes from value to record to text and back to a record, then compares the two records. The text
// is not compared with the input, since a record need not write out what it was read from.
template <class T>
void check_record(const json::Value& v) {
  auto r = json::read<T>(v);
  if (!r) {
    // Refusing the value is a valid outcome, but the error must say something.
    if (r.error().message.empty()) std::abort();
    return;
  }
  auto text = json::to_json(*r);
  auto again = json::parse(text);
  if (!again) std::abort();
  auto r2 = json::read<T>(*again);
  if (!r2 || !(*r2 == *r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    // Lines and columns count from 1, so a zero means the error carries no real position.
    if (v.error().pos.line == 0 || v.error().pos.column == 0) std::abort();
    return 0;
  }
  for (auto layout : {json::Layout::Compact, json::Layout::Indented}) {
    std::string out = json::write(*v, layout);
    auto again = json::parse(out);
    if (!again || !(*again == *v)) std::abort();
    // Equal values are not enough: writing the value read back must also give the same bytes,
    // which catches unstable member order or number formatting.
    if (json::write(*again, layout) != out) std::abort();
  }
  (void)json::write(json::sorted_keys(*v));
  check_record<fuzzrec::Rec>(*v);
  check_record<fuzzrec::Shape>(*v);
  // Lets input whose top level is an array reach the Shape reader, once per element.
  check_record<std::vector<fuzzrec::Shape>>(*v);
  return 0;
}
