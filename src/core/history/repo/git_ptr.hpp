#pragma once
// Owned handles of git library objects, each freed by its own function.
// Included by the repository code only: it brings in the library's header.

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

namespace zazuv::history {

template <typename T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <typename T, void (*Free)(T*)>
using GitOwned = std::unique_ptr<T, GitFree<T, Free>>;

using ConfigPtr = GitOwned<git_config, git_config_free>;
using IndexPtr = GitOwned<git_index, git_index_free>;
using DiffPtr = GitOwned<git_diff, git_diff_free>;
using TreePtr = GitOwned<git_tree, git_tree_free>;
using TreeEntryPtr = GitOwned<git_tree_entry, git_tree_entry_free>;
using CommitPtr = GitOwned<git_commit, git_commit_free>;
using BlobPtr = GitOwned<git_blob, git_blob_free>;
using ObjectPtr = GitOwned<git_object, git_object_free>;
using ReferencePtr = GitOwned<git_reference, git_reference_free>;
using RefIterPtr = GitOwned<git_reference_iterator, git_reference_iterator_free>;
using SignaturePtr = GitOwned<git_signature, git_signature_free>;
using StatusListPtr = GitOwned<git_status_list, git_status_list_free>;
using PackBuilderPtr = GitOwned<git_packbuilder, git_packbuilder_free>;
using OdbPtr = GitOwned<git_odb, git_odb_free>;
using RevwalkPtr = GitOwned<git_revwalk, git_revwalk_free>;

// A string array freed with the library.
struct StrArray {
  git_strarray value{nullptr, 0};
  StrArray() = default;
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&value); }
};

inline std::string oid_hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return std::string(buf, GIT_OID_HEXSZ);
}

// Only exactly 40 hexadecimal digits make an object id.
bool oid_from_hex(std::string_view text, git_oid& out);

}  // namespace zazuv::history
