/*
 * Runs the collection commands: listing, saving, deleting, evaluating and previewing. Each command
 * locks the store and hands over to a function that works on a locked store. Saving and deleting
 * also take the write lock on the collections file, read it afresh, change one entry in the
 * document and pass that entry's position to `write_document`, which uses it to touch only that
 * entry's lines if it can.
 */
#include "core/collections/collections.hpp"

#include <algorithm>

#include "base/ids.hpp"
#include "base/unicode.hpp"
#include "core/collections/collections_file.hpp"
#include "core/collections/evaluate.hpp"
#include "core/collections/text_matcher.hpp"
#include "core/project/project_files.hpp"
#include "core/project/project_store.hpp"

namespace zazuv::collections {
namespace {

// The collection as it is stored: a manual one without a query, a smart
// one without items and with a query whose blank text is no text.
Result<Collection> normalised(const Collection& given) {
  // The name is trimmed for this test only and is stored as given.
  if (unicode::trim_white_space(given.name).empty()) return fail(CoreError::Invalid("the collection name is empty"));
  Collection c = given;
  if (c.kind == CollectionKind::manual) {
    c.query.reset();
    return c;
  }
  if (!c.query) c.query = SmartQuery{};
  if (c.query->text && unicode::trim_white_space(*c.query->text).empty()) c.query->text.reset();
  // The matcher is built only for its error: a query that cannot be compiled is refused before the
  // file is locked or read.
  TRY(compile_text_matcher(*c.query));
  c.items.clear();
  return c;
}

// `position` counts all entries, including those kept verbatim, since the writer matches it to
// list items in the file. It is set only on a hit, and the first of several equal ids wins.
StoredCollection* find_stored(CollectionsDocument& doc, std::string_view id, std::size_t& position) {
  for (std::size_t i = 0; i < doc.entries.size(); ++i) {
    auto* sc = std::get_if<StoredCollection>(&doc.entries[i]);
    if (sc != nullptr && sc->current.id == id) {
      position = i;
      return sc;
    }
  }
  return nullptr;
}

bool id_taken(const CollectionsDocument& doc, const std::string& id) {
  return std::ranges::any_of(doc.entries, [&](const CollectionEntry& e) {
    const auto* sc = std::get_if<StoredCollection>(&e);
    return sc != nullptr && sc->current.id == id;
  });
}

// Taken before collections.yaml is read for an edit and let go once the
// edit is written: the edit is made on the file as another program may
// have saved it a moment before, so its change stays.
Result<project::WriteLock> lock_file(ProjectStore& store) { return project::lock_writes(store.files, kCollectionsFile); }

}  // namespace

Result<CollectionSaved> save_in_store(ProjectStore& store, const Collection& collection) {
  Collection c = TRY(normalised(collection));
  const project::WriteLock lock = TRY(lock_file(store));
  CollectionsDocument doc = TRY(read_document(store));
  if (c.id.empty()) {
    // An empty id asks for a new collection. The id is drawn against the document just read under
    // the lock, so it cannot meet one saved a moment earlier.
    c.id = ids::new_id_where([&](const std::string& id) { return id_taken(doc, id); });
    StoredCollection sc;
    sc.current = c;
    // With `as_read` equal to `current` and no unread parts, the new entry has nothing left over
    // to write back.
    sc.as_read = c;
    doc.entries.emplace_back(std::move(sc));
    TRY(write_document(store, doc, CollectionsChange::append, doc.entries.size() - 1));
    return CollectionSaved{c.id, collections_of(doc)};
  }
  std::size_t position = 0;
  StoredCollection* sc = find_stored(doc, c.id, position);
  if (sc == nullptr) return fail(CoreError::NotFound(c.id));
  // Saving an unchanged collection does not write. When it did change, `as_read` keeps the old
  // values, because the writer compares the two to decide which unread parts still apply.
  if (!(sc->current == c)) {
    sc->current = c;
    TRY(write_document(store, doc, CollectionsChange::replace, position));
  }
  return CollectionSaved{c.id, collections_of(doc)};
}

Result<std::vector<Collection>> delete_in_store(ProjectStore& store, std::string_view id) {
  const project::WriteLock lock = TRY(lock_file(store));
  CollectionsDocument doc = TRY(read_document(store));
  std::size_t position = 0;
  if (find_stored(doc, id, position) == nullptr) return fail(CoreError::NotFound(std::string(id)));
  // The entry is erased before writing, but `position` still names its place in the file. Deleting
  // index 1 of three leaves two entries against three list items.
  doc.entries.erase(doc.entries.begin() + static_cast<std::ptrdiff_t>(position));
  TRY(write_document(store, doc, CollectionsChange::remove, position));
  return collections_of(doc);
}

Result<std::vector<Collection>> list_collections(ProjectHandle& handle) {
  StoreGuard store = project::lock_store(handle);
  // Listing answers an empty list for a file that does not parse, whereas saving and deleting fail
  // on it and so never overwrite it.
  return load_collections(*store);
}

Result<CollectionSaved> save_collection(ProjectHandle& handle, const Collection& collection) {
  StoreGuard store = project::lock_store(handle);
  return save_in_store(*store, collection);
}

Result<std::vector<Collection>> delete_collection(ProjectHandle& handle, std::string_view id) {
  StoreGuard store = project::lock_store(handle);
  return delete_in_store(*store, id);
}

Result<std::vector<std::string>> eval_collection(ProjectHandle& handle, std::string_view id) {
  StoreGuard store = project::lock_store(handle);
  return collection_doc_ids(*store, id);
}

// Evaluates a query as given, without storing it.
Result<std::vector<std::string>> preview_query(ProjectHandle& handle, const SmartQuery& query) {
  StoreGuard store = project::lock_store(handle);
  return evaluate_query(*store, query);
}

}  // namespace zazuv::collections
