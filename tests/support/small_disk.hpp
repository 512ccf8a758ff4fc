#pragma once
// A small tmpfs of its own, for a disk that fills up: mounted over a fresh
// temporary folder, unmounted again when the object goes. Mounting needs
// the rights to; without them `mounted()` is false and `why()` says why.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace zazuv::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t kib) {
    const std::string options = "size=" + std::to_string(kib) + "k";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("a tmpfs could not be mounted: ") + std::strerror(errno);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(std::string_view rel) const { return dir_ / rel; }

  // Writes a file of that name until the disk takes no more.
  void fill(std::string_view name) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace zazuv::testing
