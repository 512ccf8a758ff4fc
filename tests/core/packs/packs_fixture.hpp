#pragma once
// A pack service on a temporary packs folder, archives signed by the
// minisign command line, and a pack source that serves them from memory.

#include <condition_variable>
#include <mutex>

#include "base/fs/disk_file_access.hpp"
#include "core/packs/pack_service.hpp"
#include "support/minisign_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace zazuv::packs::testing {

using zazuv::testing::MinisignKey;
using zazuv::testing::TempDir;

inline const MinisignKey& signing_key() {
  static const MinisignKey* key = new MinisignKey();
  return *key;
}

inline std::string wasm_archive(std::string module = std::string("\0asm\x01\0\0\0", 8)) {
  return zazuv::testing::make_zip({{"radav_idorov.wasm", module}});
}

inline std::string thesaurus_archive(std::string_view word = "happy") {
  std::string json = R"({"v":1,"s":[["a",[")" + std::string(word) +
                     R"(","glad"],"feeling joy"]],"i":{")" + std::string(word) + R"(":[0]}})";
  return zazuv::testing::make_zip({{"thesaurus.json", json}});
}

inline std::string signature(std::string_view bytes, std::string_view file, std::string_view version,
                             bool legacy = false) {
  return signing_key().sign(bytes, "timestamp:1\tfile:" + std::string(file) + "\tversion:" + std::string(version),
                            legacy);
}

struct Recorder {
  std::mutex mutex;
  std::vector<PacksStatus> events;
  std::size_t count() {
    std::lock_guard hold(mutex);
    return events.size();
  }
};

struct ServiceFixture {
  TempDir dir;
  std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
  std::filesystem::path folder() const { return dir / "packs"; }
  ServicePtr make(std::string pubkey = signing_key().public_text()) {
    ServiceConfig c;
    c.folder = folder();
    c.pubkey = std::move(pubkey);
    c.files = std::make_shared<DiskFileAccess>();
    auto rec = events;
    c.notifier = [rec](const PacksStatus& st) {
      std::lock_guard hold(rec->mutex);
      rec->events.push_back(st);
    };
    return new_service(std::move(c));
  }
};

// Serves one manifest and one archive; `hold` makes the transfer wait for
// the cancel flag after its first piece.
class MemorySource final : public PackSource {
 public:
  std::map<std::string, PackManifestEntry> manifest;
  std::string archive;
  bool hold = false;
  std::string url = "https://updates.zazuv.invalid/packs.json";

  std::expected<std::map<std::string, PackManifestEntry>, PackFailure> fetch_manifest(const net::CancelFlag&) override { return manifest; }
  std::expected<std::string, PackFailure> download(const std::string&, const ProgressReporter& report,
                                                   const net::CancelFlag& cancel) override {
    report(archive.size() / 2, true, archive.size());
    {
      std::lock_guard hold_lock(mutex_);
      started_ = true;
    }
    cv_.notify_all();
    while (hold && !cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (cancel->load()) return std::unexpected(PackFailure::download);
    report(archive.size(), true, archive.size());
    return archive;
  }
  std::string manifest_url() const override { return url; }

  void wait_started() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return started_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
};

// Waits until the pack has left `downloading`.
inline PacksStatus settled(PackService& s, PackId id) {
  for (int i = 0; i < 5000; ++i) {
    auto st = status(s);
    if (st.packs[index_of(id)].state != PackState::downloading) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status(s);
}

}  // namespace zazuv::packs::testing
