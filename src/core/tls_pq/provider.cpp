#include "core/tls_pq/provider.hpp"

namespace zazuv::tls_pq {

Result<void> build_provider() {
  return fail(CoreError::IoMessage("the hybrid key exchange is not available"));
}

}  // namespace zazuv::tls_pq
