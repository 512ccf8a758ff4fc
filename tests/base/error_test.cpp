/*
 * Checks how the program's errors are shown, sorted and passed on. CoreError values built by their
 * factories are turned into user messages, IPC kinds and short labels, with long texts cut in the
 * message but kept in the error. Below them, IoError values are tested for whether they mean a
 * file is held, and errno values for the kind they map to. The end covers the fail and TRY pair
 * that carries an error up through callers, and the line that warn prints. The tests share no
 * state and can run in any order.
 */
#include "base/error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/clip_text.hpp"

namespace zazuv {
namespace {

// BusyMessage and IoMessage end up with the same kinds as Busy and Io, but their text is the whole
// message, with no prefix or path added.
TEST(CoreErrorTest, MessagesAndKindsFollowTheTable) {
  struct Case {
    CoreError err;
    std::string message;
    std::string_view kind;
  };
  const Case cases[] = {
      {CoreError::NoProject(), "no project is open", "no_project"},
      {CoreError::NotAProject("/b"), "not a Zazuv project: /b", "not_a_project"},
      {CoreError::NotFound("abc"), "not found: abc", "not_found"},
      {CoreError::AlreadyExists("/x"), "already exists: /x", "already_exists"},
      {CoreError::Invalid("bad"), "invalid request: bad", "invalid"},
      {CoreError::Busy("/f"), "file is busy (held by another program): /f", "busy"},
      {CoreError::Format("/z.yaml", "oops"), "cannot parse /z.yaml: oops", "format"},
      {CoreError::Io("/p", IoError::from_errno(ENOENT)), "i/o error at /p: No such file or directory", "io"},
      {CoreError::NotImplemented("x"), "not implemented yet: x", "not_implemented"},
      {CoreError::Conflict("manuscript/a.md"), "changed on disk since it was read: manuscript/a.md", "conflict"},
      {CoreError::BusyMessage("the folder waits"), "the folder waits", "busy"},
      {CoreError::IoMessage("the binder needs another try"), "the binder needs another try", "io"},
  };
  for (const auto& c : cases) {
    IpcError ipc = error::to_ipc_error(c.err);
    EXPECT_EQ(ipc.message, c.message);
    EXPECT_EQ(ipc_kind_name(ipc.kind), c.kind) << c.message;
    // Internal is ruled out apart from the name check, so a wrong entry in the name table could
    // not hide an error that fell through to it.
    EXPECT_NE(ipc.kind, IpcErrorKind::internal);
  }
}

TEST(CoreErrorTest, MessagesQuoteLongTextsBounded) {
  const std::string huge(1 << 20, 'A');
  const std::string quoted = std::string(util::kQuotedChars, 'A') + "\u2026";
  const std::string id(400, 'i');
  // The 400-character id is expected cut and the 376-byte folder whole, so kQuotedChars must stay
  // below 400 and kPathBytes at 376 or more.
  const std::string cut_id = std::string(util::kQuotedChars, 'i') + "\u2026";
  // A path is shown whole up to the longest path the system takes.
  const std::string folder = "/" + std::string(200, 'b') + "/" + std::string(174, 'c');
  const std::string too_long = "/" + std::string(4999, 'p');
  // The ellipsis comes on top of the limit: of 5000 bytes the first kPathBytes are kept, then the
  // mark is added.
  const std::string cut_path = too_long.substr(0, util::kPathBytes) + "\u2026";
  // The cut falls before a character it would split.
  const std::string accents = std::string(util::kPathBytes - 1, 'q') + "\u00e9\u00e9";
  // Each accented letter takes two bytes, so the limit falls inside the first one. It is dropped
  // whole, which leaves kPathBytes - 1 bytes before the ellipsis.
  const std::string cut_accents = std::string(util::kPathBytes - 1, 'q') + "\u2026";
  struct Case {
    CoreError err;
    std::string message;
  };
  const Case cases[] = {
      {CoreError::NotFound(huge), "not found: " + quoted},
      {CoreError::NotFound(id), "not found: " + cut_id},
      {CoreError::NotImplemented(id), "not implemented yet: " + cut_id},
      {CoreError::NotAProject(folder), "not a Zazuv project: " + folder},
      {CoreError::NotAProject(too_long), "not a Zazuv project: " + cut_path},
      {CoreError::NotAProject(huge), "not a Zazuv project: " + std::string(util::kPathBytes, 'A') + "\u2026"},
      {CoreError::NotFoundPath(folder), "not found: " + folder},
      {CoreError::NotFoundPath(accents), "not found: " + cut_accents},
      {CoreError::AlreadyExists(too_long), "already exists: " + cut_path},
      {CoreError::Busy(folder), "file is busy (held by another program): " + folder},
      {CoreError::Conflict(folder), "changed on disk since it was read: " + folder},
      // Mostly a sentence of the program's own, with room for a report.
      {CoreError::Invalid(huge), "invalid request: " + std::string(util::kReportChars, 'A') + "\u2026"},
      {CoreError::Format(folder, "oops"), "cannot parse " + folder + ": oops"},
      {CoreError::Format(too_long, "oops"), "cannot parse " + cut_path + ": oops"},
      {CoreError::Io(folder, IoError::from_errno(ENAMETOOLONG)), "i/o error at " + folder + ": File name too long"},
      {CoreError::Io(too_long, IoError::from_errno(ENAMETOOLONG)), "i/o error at " + cut_path + ": File name too long"},
      // The program's own finished messages stay whole.
      {CoreError::IoMessage(huge), huge},
  };
  // The failure note is cut to 30 characters because some rows hold a megabyte of text.
  for (const auto& c : cases) EXPECT_EQ(c.err.message(), c.message) << c.message.substr(0, 30);
  // What the error carries is not cut, only what it shows.
  EXPECT_EQ(CoreError::NotFound(huge).text(), huge);
  // Equality does not take in how the text is shown: one factory cuts its message by kPathBytes,
  // the other by kQuotedChars.
  EXPECT_EQ(CoreError::NotFoundPath(folder), CoreError::NotFound(folder));
}

TEST(CoreErrorTest, LabelsHideDetail) {
  EXPECT_EQ(error::kind_label(CoreError::Io("/secret", IoError::from_errno(ENOENT))), "i/o NotFound");
  EXPECT_EQ(error::kind_label(CoreError::Busy("/secret")), "busy");
  EXPECT_EQ(error::kind_label(CoreError::Format("/secret", "why")), "does not parse");
  // A finished message has no detail split off, so whatever text it was given appears in the label
  // too.
  EXPECT_EQ(error::kind_label(CoreError::IoMessage("as is")), "as is");
}

TEST(CoreErrorTest, BusyTest) {
  EXPECT_TRUE(error::is_busy(IoError::from_errno(EBUSY)));
  EXPECT_TRUE(error::is_busy(IoError::from_errno(ETXTBSY)));
  EXPECT_TRUE(error::is_busy(IoError::held(kHoldSharingViolation, "sharing violation")));
  EXPECT_TRUE(error::is_busy(IoError::held(kHoldAccessDenied, "access denied")));
  EXPECT_FALSE(error::is_busy(IoError::from_errno(ENOENT)));
  // A plain permission error on Linux is not a hold by another program.
  EXPECT_FALSE(error::is_busy(IoError::from_errno(EACCES)));
  EXPECT_FALSE(error::is_busy(IoError::other("made by us")));

  // Which path is named depends on the outcome: a busy error names the second path, any other i/o
  // error the first.
  CoreError busy = error::busy_or_io("/src", "/dst", IoError::from_errno(EBUSY));
  EXPECT_EQ(busy.message(), "file is busy (held by another program): /dst");
  CoreError io = error::busy_or_io("/src", "/dst", IoError::from_errno(ENOENT));
  EXPECT_EQ(io.kind(), CoreError::Kind::Io);
  EXPECT_EQ(io.text(), "/src");
}

TEST(CoreErrorTest, ErrnoKinds) {
  EXPECT_EQ(io_kind_of_errno(ENOENT), IoKind::NotFound);
  EXPECT_EQ(io_kind_of_errno(ENOTEMPTY), IoKind::DirectoryNotEmpty);
  EXPECT_EQ(io_kind_of_errno(EXDEV), IoKind::CrossesDevices);
  // An errno without a kind of its own still maps to a value, Uncategorized, instead of failing.
  EXPECT_EQ(io_kind_of_errno(EHWPOISON), IoKind::Uncategorized);
  EXPECT_EQ(io_kind_name(IoKind::Uncategorized), "Uncategorized");
  EXPECT_EQ(io_kind_name(IoKind::NotFound), "NotFound");
}

Result<int> half(int x) {
  if (x % 2) return fail(CoreError::Invalid("odd"));
  return x / 2;
}
Result<int> quarter(int x) {
  // On an error TRY returns from quarter at once with that error; otherwise it yields the plain
  // int.
  int h = TRY(half(x));
  return TRY(half(h));
}

TEST(CoreErrorTest, TryPropagates) {
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3, and half(3) fails as odd, so the error comes out of the second TRY unchanged.
  EXPECT_EQ(quarter(6).error().message(), "invalid request: odd");
}

TEST(WarnTest, OneLineOnStandardError) {
  ::testing::internal::CaptureStderr();
  util::warn("zazuv.yaml: skipped");
  // Fetching the text also ends the capture. The prefix and the newline come from warn, not from
  // its caller.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[zazuv] zazuv.yaml: skipped\n");
}

}  // namespace
}  // namespace zazuv
