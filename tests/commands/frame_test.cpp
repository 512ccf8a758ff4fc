/*
 * Tests how a command reads its arguments and how results and errors become replies. Args takes
 * the call's JSON object and is asked for typed values one at a time. It remembers a failed read,
 * so a command can make its reads in a row, test the object once and return its error.
 */
#include "commands/frame.hpp"

#include <gtest/gtest.h>

#include "base/json/parse.hpp"

namespace zazuv::commands {
namespace {

json::Value args_of(std::string_view text) { return *json::parse(text); }

struct FrameArgsTest : ::testing::Test {
  Context ctx;
};

TEST_F(FrameArgsTest, TheFirstFailingArgumentWinsAndLaterOnesAreNotRead) {
  const json::Value a = args_of(R"({"id":3,"body":null})");
  Call call{"doc_write", a, ctx};
  Args args(call);
  (void)args.get<std::string>("id");
  (void)args.get<std::string>("body");
  EXPECT_FALSE(args);
  const Reply r = args.error();
  EXPECT_FALSE(r.ok);
  // Searching backwards from position 0 tests for a prefix, so the parser's own words after the
  // colon stay open. `body` is null and would fail too, but the error names `id`, which was read
  // first.
  EXPECT_EQ(r.json.rfind(R"("invalid args `id` for command `doc_write`: )", 0), 0u) << r.json;
}

TEST_F(FrameArgsTest, OptionalArgumentsReadAbsentAndNullAlike) {
  const json::Value a = args_of(R"({"index":null,"other":1})");
  Call call{"node_create", a, ctx};
  Args args(call);
  EXPECT_EQ(args.get<std::optional<std::uint32_t>>("index"), std::nullopt);
  EXPECT_EQ(args.get<std::optional<std::string>>("template"), std::nullopt);
  EXPECT_TRUE(args);
}

TEST_F(FrameArgsTest, WholeNumbersAreUnsigned32Bit) {
  // The last value is 2^32, one above the largest that fits.
  for (std::string_view bad : {R"({"index":-1})", R"({"index":1.5})", R"({"index":4294967296})"}) {
    const json::Value a = args_of(bad);
    Call call{"node_move", a, ctx};
    Args args(call);
    (void)args.get<std::uint32_t>("index");
    EXPECT_FALSE(args) << bad;
  }
  const json::Value a = args_of(R"({"index":4294967295})");
  Call call{"node_move", a, ctx};
  Args args(call);
  EXPECT_EQ(args.get<std::uint32_t>("index"), 4294967295u);
}

TEST(FrameReplyTest, ErrorsAreIpcObjectsOrBareStrings) {
  EXPECT_EQ(reply_error(CoreError::NoProject()), (Reply{false, R"({"kind":"no_project","message":"no project is open"})"}));
  EXPECT_EQ(reply_bare_error("a \"b\""), (Reply{false, R"("a \"b\"")"}));
  EXPECT_EQ(reply(Result<void>{}), reply_null());
  EXPECT_EQ(join_failure("the command didn't finish: {}", "gone"),
            (IpcError{"the command didn't finish: gone", IpcErrorKind::io}));
}

}  // namespace
}  // namespace zazuv::commands
