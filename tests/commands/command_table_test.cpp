/*
 * Checks that the list of command names, the lookup from a name to its index and the registry of
 * handlers agree. command_index turns a name into its place in the list, and the registry is asked
 * for a handler by that place, so the tests pin some positions before they look handlers up.
 */
#include "commands/command_table.hpp"

#include <set>

#include <gtest/gtest.h>

namespace zazuv::commands {
namespace {

TEST(CommandTableTest, HoldsTheNamesOnceInTheirOrder) {
  const auto names = command_names();
  ASSERT_EQ(names.size(), kCommandCount);
  // A set drops duplicates, so an equal size means that no name is listed twice.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), kCommandCount);
  EXPECT_EQ(names.front(), "project_create");
  EXPECT_EQ(names[17], "doc_write");
  EXPECT_EQ(names[94], kPointerShow);
  EXPECT_EQ(names.back(), "ai_codex_dismiss");
}

TEST(CommandTableTest, FindsOnlyExactNames) {
  EXPECT_EQ(command_index("doc_write"), 17u);
  for (std::string_view other : {"Doc_write", "doc_write ", "doc_writ", "", "doc_write\n"}) {
    EXPECT_EQ(command_index(other), std::nullopt) << other;
  }
}

TEST(CommandTableTest, RegistryKeepsOneHandlerPerListedName) {
  Handler some = [](Call&) { return reply_null(); };
  CommandRegistry r;
  EXPECT_TRUE(r.add("doc_read", some));
  EXPECT_FALSE(r.add("doc_read", some));
  EXPECT_FALSE(r.add("doc_reads", some));
  // Refused although the name is listed, at index 94.
  EXPECT_FALSE(r.add(kPointerShow, some));
  EXPECT_EQ(r.find(*command_index("doc_read")), some);
  EXPECT_EQ(r.find(*command_index("doc_write")), nullptr);
}

// Every listed command has its handler; pointer_show alone is answered by
// the dispatcher itself, before any lookup.
TEST(CommandTableTest, EveryListedCommandIsEntered) {
  for (std::string_view name : command_names()) {
    if (name == kPointerShow) continue;
    EXPECT_NE(registry().find(*command_index(name)), nullptr) << name;
  }
}

}  // namespace
}  // namespace zazuv::commands
