#pragma once
// Naming a new custom codex kind: its slug made from the display name and
// kept apart from the slugs in use, the checks of a new display name, and
// the templates of a deleted kind moved to the kind its entries went to.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/project/kinds/codex_kind.hpp"
#include "core/project/project_file/project_defs.hpp"

namespace zazuv {
struct ProjectStore;
}

namespace zazuv::kinds {

inline constexpr std::size_t kMaxSlug = 40;
inline constexpr std::size_t kMaxKindName = 40;

// Not reserved, and equal to none of the slugs in use without regard to
// ASCII case.
bool is_slug_free(const std::vector<std::string>& taken, std::string_view candidate);
// The name without its marks, ASCII letters and digits kept, every other
// run made one "-", cut to 40; "kind" when nothing is left; "-2", "-3", …
// until it is free.
std::string new_kind_slug(std::string_view name, const std::vector<std::string>& taken);

enum class KindNameRefusal { blank, too_long, taken };
std::string_view refusal_code(KindNameRefusal r);
// The cleaned name, or why it cannot name a kind beside `others`.
std::expected<std::string, KindNameRefusal> check_new_kind_name(std::string_view name,
                                                                const std::vector<CodexKindDef>& others);

// The templates bound to the custom kind `old_slug` follow its entries to
// `target`, or become scene templates without one.
Result<void> move_kind_templates(ProjectStore& store, std::string_view old_slug, const std::optional<Kind>& target);

}  // namespace zazuv::kinds
