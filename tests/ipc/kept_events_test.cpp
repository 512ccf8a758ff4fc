#include "ipc/kept_events.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parse.hpp"

namespace zazuv::ipc {
namespace {

json::Value object(std::string_view text) { return *json::parse(text); }

// The number of the kept event named `name` that a wait line would find.
std::optional<std::uint64_t> look(KeptEvents& kept, std::string_view name, std::string_view match = "{}") {
  kept.look_for(name, object(match));
  return kept.found();
}

TEST(KeptEvents, OldestDroppedFirstBeyondTheCountOrTheBytes) {
  struct Case {
    const char* what;
    std::size_t max_count;
    std::size_t max_bytes;
    std::size_t kept;  // of the five events below, the newest this many
  };
  // Each event is 2 bytes of name and 10 of payload.
  for (const Case& c : {Case{"count", 3, 1000, 3}, Case{"bytes", 100, 40, 3}, Case{"bytes at the edge", 100, 36, 3},
                        Case{"both", 2, 40, 2}, Case{"neither", 100, 1000, 5}}) {
    SCOPED_TRACE(c.what);
    KeptEvents kept(c.max_count, c.max_bytes);
    for (int i = 1; i <= 5; ++i) kept.add("e" + std::to_string(i), R"({"n": 123})");
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept.bytes(), c.kept * 12);
    EXPECT_EQ(kept.last(), 5u);
    for (std::uint64_t i = 1; i <= 5; ++i) {
      const bool dropped = i <= 5 - c.kept;
      EXPECT_EQ(look(kept, "e" + std::to_string(i)), dropped ? std::nullopt : std::optional(i)) << "e" << i;
    }
  }
}

TEST(KeptEvents, TheNewestIsKeptWhateverItsSize) {
  KeptEvents kept(10, 16);
  kept.add("small", "1");
  kept.add("large", std::string(100, '1'));
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(look(kept, "small"), std::nullopt);
  EXPECT_EQ(look(kept, "large"), 2u);
  kept.add("small", "2");
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.bytes(), 6u);
}

TEST(KeptEvents, AWaitForADroppedEventWaitsForANewOne) {
  KeptEvents kept(2, 1000);
  kept.add("job", R"({"job": 1, "stage": "reading"})");
  kept.add("other", "null");
  kept.add("other", "null");
  EXPECT_EQ(look(kept, "job", R"({"job": 1})"), std::nullopt);
  kept.add("job", R"({"job": 2})");
  EXPECT_EQ(kept.found(), std::nullopt);
  kept.add("job", R"({"stage": "done", "job": 1.0})");
  EXPECT_EQ(kept.found(), 5u);
  // Found once: a later match does not move it.
  kept.add("job", R"({"job": 1})");
  EXPECT_EQ(kept.found(), 5u);
  // The wait ends there; the event after it stays for the next wait.
  kept.end_wait(5);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(look(kept, "job", R"({"job": 1})"), 6u);
}

TEST(KeptEvents, AWaitUnderWaySeesAnEventBeforeItIsDropped) {
  KeptEvents kept(1, 1000);
  EXPECT_EQ(look(kept, "done"), std::nullopt);
  kept.add("done", "{}");
  kept.add("other", "{}");
  kept.add("other", "{}");
  EXPECT_EQ(look(kept, "done"), std::nullopt) << "dropped from the kept events";
  kept.look_for("done", json::Value::object());
  kept.add("done", "{}");
  kept.add("other", "{}");
  EXPECT_EQ(kept.found(), 4u);
}

TEST(KeptEvents, AnEndedWaitLooksNoMore) {
  KeptEvents kept;
  kept.look_for("done", json::Value::object());
  kept.end_wait(kept.last());
  kept.add("done", "{}");
  EXPECT_EQ(kept.found(), std::nullopt);
  EXPECT_EQ(kept.size(), 1u);
  // A time-out ends the wait with every event so far behind it.
  kept.add("done", "{}");
  kept.end_wait(kept.last());
  EXPECT_EQ(kept.size(), 0u);
  EXPECT_EQ(kept.bytes(), 0u);
}

TEST(KeptEvents, PayloadsThatAreNoObjectMatchOnlyAWaitWithoutMembers) {
  KeptEvents kept;
  kept.add("list", "[1, 2]");
  kept.add("list", "not json");
  EXPECT_EQ(look(kept, "list", R"({"0": 1})"), std::nullopt);
  EXPECT_EQ(look(kept, "list"), 1u);
  kept.end_wait(1);
  EXPECT_EQ(look(kept, "list"), 2u);
}

}  // namespace
}  // namespace zazuv::ipc
