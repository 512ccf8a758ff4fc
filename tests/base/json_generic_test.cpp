/*
 * Checks that untyped yaml::Generic trees can be written as JSON and read back with integers,
 * floats and nulls kept apart. Trees are built by hand or come from parse() and read(), then go
 * out through to_json().
 */
#include "base/json/generic_codec.hpp"

#include <gtest/gtest.h>

#include "base/json/record.hpp"

namespace zazuv::json {
namespace {

TEST(JsonGenericTest, LooseValuesTravelAsTheirJson) {
  yaml::Generic::Map inner;
  inner.emplace("z", yaml::Generic::of_float(2.0));
  inner.emplace("a", yaml::Generic::of_list({yaml::Generic::of_int(-1), yaml::Generic(), yaml::Generic::of_bool(true)}));
  yaml::Generic::Map top;
  top.emplace("mood", yaml::Generic::of_text("grim \"very\""));
  // The largest 64-bit unsigned value: passing through a signed integer or a double would change
  // it.
  top.emplace("big", yaml::Generic::of_uint(18446744073709551615ull));
  top.emplace("nested", yaml::Generic::of_map(inner));
  // Maps come out in ascending key order at every level.
  EXPECT_EQ(to_json(top),
            R"({"big":18446744073709551615,"mood":"grim \"very\"","nested":{"a":[-1,null,true],"z":2.0}})");
  auto v = parse(R"({"b":{"y":1,"x":[1.5,"s",false,null]},"a":-7,"b2":{}})");
  ASSERT_TRUE(v);
  auto back = read<yaml::Generic>(*v);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json(*back), R"({"a":-7,"b":{"x":[1.5,"s",false,null],"y":1},"b2":{}})");
  // A repeated key inside free data keeps the later value.
  auto dup = read<yaml::Generic::Map>(*parse(R"({"k":1,"k":2})"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(to_json(*dup), R"({"k":2})");
  // A map is required at the top when the Map type itself is asked for.
  EXPECT_EQ(read<yaml::Generic::Map>(*parse("[1]")).error().message, "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace zazuv::json
