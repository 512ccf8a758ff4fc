/*
 * Adds and removes family links between two character entries of a project. A link sits in one
 * entry and says what that character is to another, so link_relatives writes to one entry while
 * unlink_relatives clears both. Both run their change inside with_codex_refresh, which goes on to
 * the index rebuild and the entry list only once the change has succeeded. The inverse tables let
 * a removal name the relation from either end.
 */
#include "core/family/family_links.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/codex/codex_op.hpp"
#include "core/codex/read_entry.hpp"
#include "core/family/family_edit.hpp"
#include "core/project/frontmatter/front_parse.hpp"
#include "core/project/hooks/codex_hooks.hpp"
#include "core/project/kinds/codex_kind.hpp"

namespace zazuv::family {

namespace {

using R = FamilyRelation;
// These arrays have static storage, so the spans inverse_relations hands out stay valid after it
// returns.
constexpr R kChildInverse[] = {R::child};
constexpr R kParents[] = {R::father, R::mother, R::parent};
constexpr R kSibling[] = {R::sibling};
constexpr R kSpouse[] = {R::spouse};
constexpr R kGrandchild[] = {R::grandchild};
constexpr R kGrandparent[] = {R::grandparent};
constexpr R kCousin[] = {R::cousin};
constexpr R kNibling[] = {R::nibling};
constexpr R kAuntUncle[] = {R::aunt, R::uncle};

// The codex frame around a change of family links: the reply is the entry
// list after the mention index is rebuilt.
template <class Work>
Result<std::vector<CodexEntry>> with_codex_refresh(ProjectHandle& handle, Work&& work) {
  return codex::run_codex_op(handle, false, [&](ProjectStore& store) -> Result<std::vector<CodexEntry>> {
    // A failed change returns here, before the mention index is touched; the list is collected
    // last so that it shows the new state.
    TRY(work(store));
    codex::rebuild_mention_index(store, false);
    return codex::collect_entries(store);
  });
}

}  // namespace

std::span<const FamilyRelation> inverse_relations(FamilyRelation relation) {
  switch (relation) {
    case R::father:
    case R::mother:
    case R::parent: return kChildInverse;
    // The link "child" does not say which parent the other one is, so each of the three parent
    // words counts as its inverse.
    case R::child: return kParents;
    case R::sibling: return kSibling;
    case R::spouse: return kSpouse;
    case R::grandparent: return kGrandchild;
    case R::grandchild: return kGrandparent;
    case R::cousin: return kCousin;
    case R::aunt:
    case R::uncle: return kNibling;
    case R::nibling: return kAuntUncle;
  }
  return {};
}

bool is_symmetric(FamilyRelation relation) {
  return relation == R::sibling || relation == R::spouse || relation == R::cousin;
}

bool unlink_matches(const FamilyLink& link, std::string_view other, std::optional<FamilyRelation> relation) {
  if (link.of != other) return false;
  if (!relation || link.relation == *relation) return true;
  // With relation "child", a link "father" of the other character matches too, so one request
  // clears the pair whichever end it was recorded from. A link "mother" does not match a request
  // for "father", whose only inverse is "child".
  const auto inverse = inverse_relations(*relation);
  return std::find(inverse.begin(), inverse.end(), link.relation) != inverse.end();
}

Result<std::string> require_character(const ProjectStore& store, std::string_view id) {
  const IndexEntry* node = TRY(store::node_by_id(store.index, id));
  // The kind is derived from the entry's path; folders, trashed entries and other codex kinds are
  // refused alike.
  const auto kind = kinds::kind_of_path(node->path);
  const bool character = node->is_doc() && !node->in_trash && kind && kind->builtin == CodexKind::character;
  if (!character) return fail(CoreError::Invalid(fmt::format("{} is not a character entry", id)));
  return node->path;
}

Result<std::vector<CodexEntry>> link_relatives(ProjectHandle& handle, std::string_view from_id,
                                               FamilyRelation relation, std::string_view of_id) {
  return with_codex_refresh(handle, [&](ProjectStore& store) -> Result<void> {
    if (from_id == of_id) return fail(CoreError::Invalid("a character cannot be their own relative"));
    TRY(require_character(store, from_id));
    const std::string of_path = TRY(require_character(store, of_id));
    // A symmetric relation needs recording at one end only. If A already holds "sibling of B",
    // linking B as sibling of A succeeds without a write. Text that does not parse skips this
    // check and goes on to add_links.
    if (is_symmetric(relation)) {
      const std::string text = TRY(project::read_bytes(store.files, of_path));
      if (auto parsed = frontmatter::parse(text)) {
        codex::Warnings ignored;
        auto it = parsed->meta.extra.find("family");
        const auto links = codex::read_family(it == parsed->meta.extra.end() ? nullptr : &it->second, of_path, ignored);
        // The comparison covers relation and id together, so a "spouse" link back does not stop a
        // new "cousin" link.
        const FamilyLink back{relation, std::string(from_id)};
        if (std::find(links.begin(), links.end(), back) != links.end()) return {};
      }
    }
    return add_links(store, from_id, {FamilyLink{relation, std::string(of_id)}});
  });
}

Result<std::vector<CodexEntry>> unlink_relatives(ProjectHandle& handle, std::string_view a_id,
                                                 std::string_view b_id, std::optional<FamilyRelation> relation) {
  return with_codex_refresh(handle, [&](ProjectStore& store) -> Result<void> {
    TRY(require_character(store, a_id));
    TRY(remove_links(store, a_id, [&](const FamilyLink& l) { return unlink_matches(l, b_id, relation); }));
    TRY(require_character(store, b_id));
    return remove_links(store, b_id, [&](const FamilyLink& l) { return unlink_matches(l, a_id, relation); });
  });
}

}  // namespace zazuv::family
