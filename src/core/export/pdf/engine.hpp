#pragma once
// The typesetting engine: Typst for Node, run by `node` as a child process
// on our driver script. The bundle goes to the child over its standard
// input; the PDF (or the engine's messages) comes back on its standard
// output. No file is written on the way.
//
// One engine process serves every compile of the program's life (see
// EngineSession): the engine keeps its layout caches between compiles, so a
// book compiled again after an edit lays out only what changed.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/hash/blake3.hpp"

namespace zazuv::pdf {

struct EngineLocation {
  std::filesystem::path node;    // the node program
  std::filesystem::path driver;  // typst/driver.mjs
  bool operator==(const EngineLocation&) const = default;
};

// Where node and the driver are, or an error naming what is missing. node
// is taken from PATH; the driver from a "typst" folder beside the running
// program (or "share/zazuv/typst"), looked for in the program's folder and
// up to three folders above it, which covers the build tree and an
// installed program alike.
Result<EngineLocation> locate_engine();

struct BundleEntry {
  enum class Kind : std::uint8_t { main, file, font, drop };
  Kind kind = Kind::file;
  std::string path;
  std::string_view bytes;  // borrowed: the caller keeps it alive
};

struct EngineAnswer {
  bool ok = false;
  std::string stage;                  // "layout" or "export" when not ok
  std::vector<std::string> errors;    // the engine's messages when not ok
  std::string pdf;                    // when ok
  std::uint32_t pages = 0;
  long peak_rss_kb = 0;               // of the child
};

using EngineCancel = std::shared_ptr<std::atomic<bool>>;

// How long a new engine may take to say it is ready (see EngineSession).
inline constexpr std::chrono::milliseconds kEngineStartTime{std::chrono::seconds(30)};

// Runs a fresh engine process on the bundle, for this one compile. A set
// cancel flag ends the child at once
// and answers "the compile was cancelled". A child that ends without a
// well-formed answer is a layout failure with what it printed on stderr;
// one that is not ready within kEngineStartTime is ended, and the failure
// says the engine could not start.
Result<EngineAnswer> run_engine(const EngineLocation& where, const std::vector<BundleEntry>& bundle,
                                const EngineCancel& cancel);

// The bundle's wire form, as the driver reads it.
std::string encode_bundle(const std::vector<BundleEntry>& bundle);

// The one engine process of the program. It is started by the first
// compile and given the fonts then; each compile after it sends only the
// files whose bytes changed since the one before, and drops the ones the
// book no longer has, so the engine sees exactly the bundle each time.
// Compiles take turns.
//
// A child that dies while idle, or while it lays out a book, is started
// again once for that compile. A child that does not answer within the
// time limit, or answers garbage, is ended and the compile fails with a
// clear error; the next compile starts a new one. A child that is not ready
// within its own, much shorter, bound from its start (node that cannot make
// its threads waits for them for ever), or ends before it is ready, is
// ended, and the compile fails saying the engine could not start, with the
// start of what the child printed on stderr. Cancelling ends the child.
// A child whose memory grows past the limit while it works is ended and
// the compile fails naming the limit; one found past it after its answer
// is ended after that answer. The child is ended when the session is (at
// exit for the shared one), and the kernel ends it should the program die
// first.
class EngineSession {
 public:
  struct Limits {
    std::chrono::milliseconds answer_time{std::chrono::minutes(5)};
    long memory_kb = 1536L * 1024;  // resident size of the child
    std::chrono::milliseconds start_time{kEngineStartTime};  // until the child is ready
  };

  EngineSession();
  explicit EngineSession(Limits limits);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // The program's session, ended at exit.
  static EngineSession& shared();

  Result<EngineAnswer> run(const EngineLocation& where, const std::vector<BundleEntry>& bundle,
                           const EngineCancel& cancel);

  // Starts the child now, when none runs, so that node loads while the
  // book is being prepared; the next run gives it the fonts. Does nothing
  // while a compile is at work; a failure is left for the run to report.
  void warm(const EngineLocation& where);

  // Ends the child, if one runs; the next run starts a new one.
  void stop();
  // Ends the child for good: runs after it fail at once. For the exit.
  void close();

  // The running child's process id, or 0.
  pid_t child() const { return pid_.load(); }
  // How many children this session has started.
  unsigned started() const { return started_.load(); }

 private:
  struct Exchange;
  enum class Outcome : std::uint8_t { ready, answered, died, timed_out, cancelled, broken, too_big };

  Result<void> start(const EngineLocation& where);
  void end_child();
  // Reads once from the child's error stream into `err`, which keeps its
  // first few KiB or its last; closes the stream at its end. False when
  // nothing was read.
  bool read_err(std::string& err, bool keep_start);
  // Ends the child and reads the rest of what it printed on stderr into
  // `err`; returns its status from wait.
  int end_child_reading_err(std::string& err, bool keep_start);
  // Waits for the child's ready line, until start_time after its start; a
  // line already in the pipe when the wait begins counts, however late that
  // is. What it prints on stderr meanwhile goes to `err`.
  Outcome await_ready(const EngineCancel& cancel, std::string& err);
  // The failure of a child that was not ready, which is ended.
  CoreError not_started(Outcome outcome, std::string& err);
  // Sends the request and reads the whole answer, its first line and the
  // PDF, into `out`.
  Outcome exchange(const std::string& request, const EngineCancel& cancel, std::string& out, std::string& err);
  std::string request_for(const std::vector<BundleEntry>& bundle, bool fresh,
                          std::map<std::string, hash::Digest>& files, std::optional<hash::Digest>& main) const;

  Limits limits_;
  std::timed_mutex turn_;
  std::atomic<pid_t> pid_{0};
  std::atomic<unsigned> started_{0};
  std::atomic<bool> closed_{false};
  int in_ = -1, out_ = -1, err_ = -1;
  EngineLocation where_;
  hash::Digest fonts_{};
  bool fonts_given_ = false;  // the running child has its fonts
  bool ready_ = false;        // the running child has said it is ready
  std::chrono::steady_clock::time_point started_at_{};
  std::map<std::string, hash::Digest> files_;  // what the child holds
  std::optional<hash::Digest> main_;
};

}  // namespace zazuv::pdf
