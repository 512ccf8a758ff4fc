#pragma once
// The JSON form of word and character counts and of their changes.
//
// `Counts` itself belongs to the counting code; its table lives here, with
// the history records that carry it, and every record that holds counts
// (binder nodes, history versions, document changes) includes this header.

#include <cstdint>
#include <type_traits>

#include "base/json/record.hpp"
#include "core/text/counts.hpp"

namespace zazuv {

// {"words":u32,"chars":u32}, both required.
constexpr auto json_record(std::type_identity<Counts>) {
  return json::record<Counts>("Counts", json::field("words", &Counts::words),
                              json::field("chars", &Counts::chars));
}

// A signed change of counts: negative when words or characters went away.
struct CountsDelta {
  std::int32_t words = 0;
  std::int32_t chars = 0;
  bool operator==(const CountsDelta&) const = default;
};

constexpr auto json_record(std::type_identity<CountsDelta>) {
  return json::record<CountsDelta>("CountsDelta", json::field("words", &CountsDelta::words),
                                   json::field("chars", &CountsDelta::chars));
}

}  // namespace zazuv
