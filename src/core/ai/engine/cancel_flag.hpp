#pragma once
// A job's cancel flag: a shared atomic boolean. A job polls it, a cancel
// command sets it, nothing clears it.

#include <atomic>
#include <memory>

#include "core/net/http.hpp"

namespace zazuv {

class CancelFlag {
 public:
  CancelFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  static CancelFlag create(bool initial) {
    CancelFlag f;
    f.flag_->store(initial);
    return f;
  }
  bool is_set() const { return flag_->load(std::memory_order_acquire); }
  void set() const { flag_->store(true, std::memory_order_release); }
  // The same flag in the network client's form.
  const net::CancelFlag& shared() const { return flag_; }
  bool operator==(const CancelFlag& o) const { return flag_ == o.flag_; }

 private:
  net::CancelFlag flag_;
};

}  // namespace zazuv
