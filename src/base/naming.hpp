#pragma once
// File names derived from titles, free names in a folder, and the checks
// that keep a name a plain, safe path component.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace zazuv::naming {

// The safe file stem for a title: NFC; the characters < > : " / \ | ? * and
// control characters dropped; white space runs folded to one blank and
// trimmed; leading dots removed; at most 80 characters; trailing dots and
// blanks removed; "untitled" when nothing (or "_folder") is left; and "_"
// after the part before the first '.' when that part is a reserved device
// name, so the stem always passes is_plain_component(stem, true).
std::string title_stem(std::string_view title);

// title_stem, but "file" where the stem fell back to "untitled" for a title
// that is not itself the word untitled (research notes, clipped pages, added
// research files).
std::string stem_or_file(std::string_view title);

// The form names are compared in: NFC, then full Unicode lower-casing.
std::string fold_name(std::string_view name);

template <typename S>
concept NameSet = requires(const S& s, const std::string& name) {
  { s.contains(name) } -> std::convertible_to<bool>;
};

// True when the candidate's compared form is not among `folded`, the
// folder's names already in their compared form (see fold_name).
template <NameSet S>
bool is_name_free(std::string_view candidate, const S& folded) {
  return !folded.contains(fold_name(candidate));
}

// The first free name: "{stem}{ext}", else "{stem}-{n}{ext}" for n = 2, 3,
// ... `ext` is empty or starts with '.'. Names are compared by fold_name, so
// Scene.md is taken when scene.md exists.
std::string unique_name_among(std::string_view stem, std::string_view ext,
                              const std::unordered_set<std::string>& folded);

// False only for a name that can fold to none of the candidates of `stem`
// and `ext`: with both in ASCII (`ext` empty or after a '.'), every candidate
// folds to the stem in lower case and more, and a name in ASCII folds to
// itself in lower case, so one that does not begin with the stem (ASCII case
// aside) never matches. Any other name may.
bool may_take_candidate(std::string_view name, std::string_view stem, std::string_view ext);

template <typename Names>
std::string unique_name(std::string_view stem, std::string_view ext, const Names& existing) {
  std::unordered_set<std::string> folded;
  for (const auto& name : existing) {
    if (may_take_candidate(name, stem, ext)) folded.insert(fold_name(name));
  }
  return unique_name_among(stem, ext, folded);
}

// Up to the first '.', trailing blanks dropped, equal without regard to
// ASCII case to con, prn, aux, nul, com1-com9 or lpt1-lpt9.
bool is_reserved_name(std::string_view text);

// Holds '\' or ':', ends with '.' or ' ', or is a reserved device name.
bool is_unsafe_name(std::string_view text);

// True when the text can serve as exactly one ordinary path component: not
// empty, no '/', not "." or "..", no NUL; with `strict` also not unsafe.
bool is_plain_component(std::string_view text, bool strict);

// The extension a picture's bytes show by their signature: "png", "jpg",
// "gif" or "webp".
std::optional<std::string_view> sniff_image(std::string_view bytes);

}  // namespace zazuv::naming
