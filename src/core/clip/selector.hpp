#pragma once
// CSS selector lists of the simple kind the clip needs: comma-separated
// compounds of a type (or "*"), "#id", ".class" and attribute tests
// ("[name]", "[name=value]", "[name~=value]", "[name^=value]",
// "[name*=value]"). No combinators: every compound tests one element.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clip/dom.hpp"

namespace zazuv::clip {

class Selector {
 public:
  // None when the text is not such a list.
  static std::optional<Selector> parse(std::string_view text);
  bool matches(const Node& node) const;

 private:
  enum class Op : unsigned char { exists, equals, word, prefix, contains };
  struct AttrTest {
    std::string name;
    Op op = Op::exists;
    std::string value;
  };
  struct Compound {
    std::string tag;  // empty for any
    std::vector<AttrTest> tests;
  };
  std::vector<Compound> alternatives_;
};

// Takes every element below `scope` that matches out of the tree.
void remove_matching(Node* scope, const Selector& selector);

}  // namespace zazuv::clip
