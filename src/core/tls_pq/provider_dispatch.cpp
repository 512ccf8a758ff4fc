// The provider itself: its parameters, the two operations it offers and the
// TLS-GROUP capability through which the TLS layer learns the group.

#include "core/tls_pq/provider_dispatch.hpp"

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/tls1.h>

#include <string>

#include "core/tls_pq/provider.hpp"

namespace zazuv::tls_pq {

namespace {

// The capability's values; OSSL_PARAM points at them, so they live as long
// as the provider does.
const std::string kName(kGroupName);
// These integers are not const because OSSL_PARAM holds a plain void*; the code here only hands
// out their addresses.
unsigned int kId = kGroupId;
unsigned int kSecurityBits = 192;  // ML-KEM-768 is category 3
int kMinTls = TLS1_3_VERSION;
int kMaxTls = 0;     // no upper bound
int kNoDtls = -1;    // not for DTLS
// Makes the TLS layer use the encapsulate and decapsulate operations instead of a two-sided key
// derivation.
unsigned int kIsKem = 1;

// Stores the pointer without copying, so the data must outlive the descriptor.
OSSL_PARAM group_param(const char* key, unsigned int type, void* data, std::size_t size) {
  return OSSL_PARAM{key, type, data, size, 0};
}

// Calls cb once, as there is one group to announce; a capability of another name returns 0 without
// calling it.
int get_capabilities(void*, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  if (std::string_view(capability) != "TLS-GROUP") return 0;
  char* name = const_cast<char*>(kName.c_str());
  const OSSL_PARAM group[] = {
      group_param(OSSL_CAPABILITY_TLS_GROUP_NAME, OSSL_PARAM_UTF8_STRING, name, kName.size()),
      group_param(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, OSSL_PARAM_UTF8_STRING, name, kName.size()),
      group_param(OSSL_CAPABILITY_TLS_GROUP_ALG, OSSL_PARAM_UTF8_STRING, name, kName.size()),
      group_param(OSSL_CAPABILITY_TLS_GROUP_ID, OSSL_PARAM_UNSIGNED_INTEGER, &kId, sizeof kId),
      group_param(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, OSSL_PARAM_UNSIGNED_INTEGER, &kSecurityBits,
                  sizeof kSecurityBits),
      group_param(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, OSSL_PARAM_UNSIGNED_INTEGER, &kIsKem, sizeof kIsKem),
      group_param(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, OSSL_PARAM_INTEGER, &kMinTls, sizeof kMinTls),
      group_param(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, OSSL_PARAM_INTEGER, &kMaxTls, sizeof kMaxTls),
      group_param(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, OSSL_PARAM_INTEGER, &kNoDtls, sizeof kNoDtls),
      group_param(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, OSSL_PARAM_INTEGER, &kNoDtls, sizeof kNoDtls),
      OSSL_PARAM_END,
  };
  // The array lives on this stack frame, so it is valid only during the callback, whose result is
  // passed on.
  return cb(group, arg);
}

// The name must equal the TLS_GROUP_ALG value above, since the TLS layer fetches the algorithm by
// it. The property string lets a fetch ask for this provider, and the null entry ends the table.
const OSSL_ALGORITHM kKeymgmt[] = {
    {kGroupName.data(), "provider=zazuvpq", kKeymgmtFunctions, "hybrid X25519 and ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr},
};
// Carries the same name as the key management entry, so that keys made there can be used with this
// operation.
const OSSL_ALGORITHM kKem[] = {
    {kGroupName.data(), "provider=zazuvpq", kKemFunctions, "hybrid X25519 and ML-KEM-768"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Setting no_store to 0 lets OpenSSL cache the answer, which suits tables that never change.
const OSSL_ALGORITHM* query_operation(void*, int operation_id, int* no_store) {
  *no_store = 0;
  switch (operation_id) {
    case OSSL_OP_KEYMGMT:
      return kKeymgmt;
    case OSSL_OP_KEM:
      return kKem;
    default:
      // Null means the operation is not offered here, leaving OpenSSL to look in other loaded
      // providers.
      return nullptr;
  }
}

// Advertises what get_params can answer; the two lists have to change together.
const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM kParams[] = {
      {OSSL_PROV_PARAM_NAME, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_VERSION, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_BUILDINFO, OSSL_PARAM_UTF8_PTR, nullptr, 0, 0},
      {OSSL_PROV_PARAM_STATUS, OSSL_PARAM_INTEGER, nullptr, 0, 0},
      OSSL_PARAM_END,
  };
  return kParams;
}

// The caller's array names what it wants. Entries that are absent are skipped, and the first value
// that cannot be stored ends the call with 0. The setter for text keeps the pointer, so the
// strings must have static lifetime.
int get_params(void*, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, "Zazuv hybrid key exchange") != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_VERSION);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, ZAZUV_VERSION) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_BUILDINFO);
  if (p != nullptr && OSSL_PARAM_set_utf8_ptr(p, ZAZUV_VERSION) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS);
  // Status 1 reports the provider as running.
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  return 1;
}

// Nothing to release: the provider context is OpenSSL's own handle.
void teardown(void*) {}

// as_dispatch erases the signatures, so the compiler cannot notice a function paired with the
// wrong id. The zero id ends the table.
const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_TEARDOWN, as_dispatch(teardown)},
    {OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, as_dispatch(gettable_params)},
    {OSSL_FUNC_PROVIDER_GET_PARAMS, as_dispatch(get_params)},
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, as_dispatch(query_operation)},
    {OSSL_FUNC_PROVIDER_GET_CAPABILITIES, as_dispatch(get_capabilities)},
    {0, nullptr},
};

}  // namespace

int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** provctx) {
  *out = kProviderFunctions;
  // The operations need no state of the provider's own.
  *provctx = const_cast<OSSL_CORE_HANDLE*>(handle);
  return 1;
}

// The text is passed through "%s", so a percent sign in a message is not read as a format.
// peer_fault only selects the reason code.
void raise_error(bool peer_fault, const char* text) {
  ERR_raise_data(ERR_LIB_PROV, peer_fault ? ERR_R_PASSED_INVALID_ARGUMENT : ERR_R_INTERNAL_ERROR, "%s", text);
}

}  // namespace zazuv::tls_pq
