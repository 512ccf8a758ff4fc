/*
 * Checks how project events and directly named messages reach a broadcaster, using a fake that
 * stores each name and payload it accepts. The tests build events, pass them through
 * emit_project_event or send, and compare what the fake stored. Payloads are compared as whole
 * JSON strings, so key order and left-out keys are fixed here as well. A failed broadcast comes
 * back as a message, which emit_project_event turns into a warning on stderr.
 */
#include "shell/events.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/assets/store/asset_records.hpp"
#include "core/collections/collection.hpp"
#include "core/research/research_records.hpp"
#include "core/revision/revision_records.hpp"

namespace zazuv::events {
namespace {

// Records what it is asked to send; fails every send when told to.
class RecordingBroadcaster final : public EventBroadcaster {
 public:
  std::optional<std::string> broadcast(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    // Returning before the push keeps a refused message out of `sent`, so the list holds accepted
    // messages alone.
    if (refuse) return std::string("window gone");
    sent.emplace_back(name, payload);
    return std::nullopt;
  }
  // Held inside broadcast only. The tests set `refuse` and read `sent` without it, so they rely on
  // sends being finished when emit_project_event returns.
  std::mutex mutex;
  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST(EventsTest, ProjectEventsGoOutUnderTheirNamesWithTheirPayloads) {
  RecordingBroadcaster to;
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::TimelineChanged, {}});
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::ExternalChange,
                                      DocChangeRow{DocChangeRow::Kind::changed, "abcd1234", "ff"}});
  // A removed row has an empty hash, and its payload has no hash key at all; the changed row above
  // goes out as doc_modified with its hash.
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::ExternalChange,
                                      DocChangeRow{DocChangeRow::Kind::removed, "abcd1234", ""}});
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::MentionsUpdated, MentionsUpdatedPayload{{"a", "b"}}});
  // An ASSERT, because the indexing below would run past the end if a send were missing.
  ASSERT_EQ(to.sent.size(), 4u);
  EXPECT_EQ(to.sent[0], (std::pair<std::string, std::string>{"zazuv://timeline-changed", "null"}));
  EXPECT_EQ(to.sent[1].first, "zazuv://external-change");
  EXPECT_EQ(to.sent[1].second, R"({"kind":"doc_modified","id":"abcd1234","hash":"ff"})");
  EXPECT_EQ(to.sent[2].second, R"({"kind":"doc_removed","id":"abcd1234"})");
  EXPECT_EQ(to.sent[3], (std::pair<std::string, std::string>{"zazuv://mentions-updated", R"({"entries":["a","b"]})"}));
}

TEST(EventsTest, WhatTheWatchReadAgainGoesOutAsItsRecords) {
  using K = ProjectEvent::Kind;
  Collection drafts;
  drafts.id = "c1";
  drafts.name = "Drafts";
  drafts.items = {"one00001"};
  // Matched by position with `want` below, so a new event needs its text at the same index. The
  // empty CollectionsPayload must go out as [] and not as null.
  const ProjectEvent events[] = {
      {K::CollectionsChanged, std::make_shared<const std::vector<Collection>>(std::vector<Collection>{drafts})},
      {K::CollectionsChanged, CollectionsPayload{}},
      {K::AssetsChanged, std::make_shared<const std::vector<AssetInfo>>(
                             std::vector<AssetInfo>{{"_assets/map.png", 3, 2, 1, "png", 0}})},
      {K::RevisionsChanged, std::make_shared<const RevisionStatus>(RevisionStatus{{{1, "2024-05-01T10:00:00+02:00", 2}}, 1})},
      {K::ResearchChanged, std::make_shared<const ResearchListing>()},
  };
  const std::pair<std::string, std::string> want[] = {
      {"zazuv://collections-changed",
       R"([{"id":"c1","name":"Drafts","kind":"manual","color":"fuji","items":["one00001"],"query":null}])"},
      {"zazuv://collections-changed", "[]"},
      {"zazuv://assets-changed", R"([{"path":"_assets/map.png","bytes":3,"width":2,"height":1,"format":"png","refs":0}])"},
      {"zazuv://revisions-changed", R"({"rounds":[{"n":1,"started":"2024-05-01T10:00:00+02:00","docs":2}],"current":1})"},
      {"zazuv://research-changed", R"({"items":[]})"},
  };
  RecordingBroadcaster to;
  for (const ProjectEvent& e : events) emit_project_event(to, e);
  ASSERT_EQ(to.sent.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(to.sent[i], want[i]) << i;
}

TEST(EventsTest, AFailedSendIsWarnedOnceAndChangesNothingElse) {
  RecordingBroadcaster to;
  to.refuse = true;
  ::testing::internal::CaptureStderr();
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::TimelineChanged, {}});
  const std::string warned = ::testing::internal::GetCapturedStderr();
  // Comparing the whole captured text, instead of searching in it, is what proves that the warning
  // is written once.
  EXPECT_EQ(warned, "[zazuv] event not emitted: window gone\n");
  EXPECT_TRUE(to.sent.empty());
}

TEST(EventsTest, OnlyTheNineteenNamesAreSent) {
  RecordingBroadcaster to;
  EXPECT_TRUE(send(to, kOpenProgress, R"({"done":1,"total":2})") == std::nullopt);
  // The broadcaster accepts everything here, so this error comes from send itself, and the count
  // of 1 below shows the unknown name never reached it.
  EXPECT_TRUE(send(to, "zazuv://nothing", "null").has_value());
  EXPECT_EQ(to.sent.size(), 1u);
  for (auto kind : {ProjectEvent::Kind::ExternalChange, ProjectEvent::Kind::ResearchChanged}) {
    EXPECT_TRUE(is_event_name(project_event_name(kind)));
  }
}

}  // namespace
}  // namespace zazuv::events
