/*
 * Runs a table of file names through parse_clash_copy_name and compares the id and number found,
 * or nullopt for a name of another shape.
 */
#include "core/project/conflicts/clash_name.hpp"

#include <gtest/gtest.h>

namespace zazuv::conflicts {
namespace {

TEST(ParseClashCopyName, TakesTheIdAndNumberOfClashCopiesOnly) {
  struct Case {
    const char* name;
    std::optional<ClashName> want;
  };
  // The accepted shape is stem, id, number, then "theirs" with an optional dash and digits, then
  // ".md". The digits after the dash may be missing and the stem may be empty. The number may
  // carry a plus sign but no minus, and must fit 64 bits.
  const Case cases[] = {
      {"Chapter_One.d1a2b3.1700000000.theirs.md", ClashName{"d1a2b3", 1700000000}},
      {"Chapter_One.d1a2b3.1700000000.theirs-2.md", ClashName{"d1a2b3", 1700000000}},
      {"Chapter_One.d1a2b3.1700000000.theirs-.md", ClashName{"d1a2b3", 1700000000}},
      {"My-Doc.ab-12.+5.theirs.md", ClashName{"ab-12", 5}},
      {".x.0.theirs.md", ClashName{"x", 0}},
      {"a.x.18446744073709551615.theirs.md", ClashName{"x", 18446744073709551615u}},
      {"a.x.18446744073709551616.theirs.md", std::nullopt},  // beyond 64 bits
      {"a.x.-5.theirs.md", std::nullopt},
      {"a.x.+.theirs.md", std::nullopt},
      {"a.x..theirs.md", std::nullopt},
      {"a.x.12a.theirs.md", std::nullopt},
      {"a.x.12.theirs.txt", std::nullopt},
      {"a.x.12.mine.md", std::nullopt},
      {"a.x.12.theirs-2b.md", std::nullopt},
      {"a.b@d.12.theirs.md", std::nullopt},  // not a valid id
      {"x.12.theirs.md", std::nullopt},      // no id part
  };
  for (const Case& c : cases) EXPECT_EQ(parse_clash_copy_name(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace zazuv::conflicts
