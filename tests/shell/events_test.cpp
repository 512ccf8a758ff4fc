#include "shell/events.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace zazuv::events {
namespace {

// Records what it is asked to send; fails every send when told to.
class RecordingBroadcaster final : public EventBroadcaster {
 public:
  std::optional<std::string> broadcast(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex);
    if (refuse) return std::string("window gone");
    sent.emplace_back(name, payload);
    return std::nullopt;
  }
  std::mutex mutex;
  bool refuse = false;
  std::vector<std::pair<std::string, std::string>> sent;
};

TEST(EventsTest, ProjectEventsGoOutUnderTheirNamesWithTheirPayloads) {
  RecordingBroadcaster to;
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::TimelineChanged, {}});
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::ExternalChange,
                                      DocChangeRow{DocChangeRow::Kind::changed, "abcd1234", "ff"}});
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::ExternalChange,
                                      DocChangeRow{DocChangeRow::Kind::removed, "abcd1234", ""}});
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::MentionsUpdated, MentionsUpdatedPayload{{"a", "b"}}});
  ASSERT_EQ(to.sent.size(), 4u);
  EXPECT_EQ(to.sent[0], (std::pair<std::string, std::string>{"zazuv://timeline-changed", "null"}));
  EXPECT_EQ(to.sent[1].first, "zazuv://external-change");
  EXPECT_EQ(to.sent[1].second, R"({"kind":"doc_modified","id":"abcd1234","hash":"ff"})");
  EXPECT_EQ(to.sent[2].second, R"({"kind":"doc_removed","id":"abcd1234"})");
  EXPECT_EQ(to.sent[3], (std::pair<std::string, std::string>{"zazuv://mentions-updated", R"({"entries":["a","b"]})"}));
}

TEST(EventsTest, AFailedSendIsWarnedOnceAndChangesNothingElse) {
  RecordingBroadcaster to;
  to.refuse = true;
  ::testing::internal::CaptureStderr();
  emit_project_event(to, ProjectEvent{ProjectEvent::Kind::TimelineChanged, {}});
  const std::string warned = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(warned, "[zazuv] event not emitted: window gone\n");
  EXPECT_TRUE(to.sent.empty());
}

TEST(EventsTest, OnlyTheNineteenNamesAreSent) {
  RecordingBroadcaster to;
  EXPECT_TRUE(send(to, kOpenProgress, R"({"done":1,"total":2})") == std::nullopt);
  EXPECT_TRUE(send(to, "zazuv://nothing", "null").has_value());
  EXPECT_EQ(to.sent.size(), 1u);
  for (auto kind : {ProjectEvent::Kind::ExternalChange, ProjectEvent::Kind::ResearchChanged}) {
    EXPECT_TRUE(is_event_name(project_event_name(kind)));
  }
}

}  // namespace
}  // namespace zazuv::events
