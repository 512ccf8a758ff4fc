// Cost of a TLS 1.3 handshake in memory (no sockets, one thread, a fresh
// connection each time, no session resumption) with the hybrid group
// against one with plain X25519, of the hybrid exchange alone and of the
// three ML-KEM-768 operations.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "core/tls_pq/hybrid.hpp"
#include "core/tls_pq/ml_kem.hpp"
#include "core/tls_pq/provider.hpp"
#include "core/tls_pq/tls_peers.hpp"

namespace {

namespace tls = zazuv::testing::tls;

void handshakes(benchmark::State& state, const char* client_groups, const char* server_groups) {
  auto client = tls::client_ctx(client_groups);
  auto server = tls::server_ctx(server_groups);
  if (!client || !server) {
    state.SkipWithError("no TLS contexts");
    return;
  }
  for (auto _ : state) {
    auto out = tls::handshake(client.get(), server.get());
    if (!out.ok) {
      state.SkipWithError(out.error.c_str());
      return;
    }
  }
}

void BM_HandshakeHybrid(benchmark::State& state) {
  handshakes(state, std::string(zazuv::tls_pq::kClientGroups).c_str(), "X25519MLKEM768");
}
BENCHMARK(BM_HandshakeHybrid)->Unit(benchmark::kMicrosecond);

void BM_HandshakeX25519(benchmark::State& state) { handshakes(state, "X25519", "X25519"); }
BENCHMARK(BM_HandshakeX25519)->Unit(benchmark::kMicrosecond);

// Client start, server answer and client completion, outside TLS.
void BM_HybridExchange(benchmark::State& state) {
  for (auto _ : state) {
    auto client = zazuv::tls_pq::hybrid_start();
    auto server = zazuv::tls_pq::hybrid_start_and_complete(client->share);
    auto secret = zazuv::tls_pq::hybrid_complete(*client, server->share);
    benchmark::DoNotOptimize(secret->data());
  }
}
BENCHMARK(BM_HybridExchange)->Unit(benchmark::kMicrosecond);

// ML-KEM-768 alone, from fixed seeds.
namespace ml_kem = zazuv::tls_pq::ml_kem;
constexpr std::array<std::uint8_t, 32> kSeed{1, 2, 3};

void BM_MlKemKeygen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ml_kem::keygen(kSeed, kSeed)->ek[0]);
}
BENCHMARK(BM_MlKemKeygen)->Unit(benchmark::kMicrosecond);

void BM_MlKemEncaps(benchmark::State& state) {
  auto kp = ml_kem::keygen(kSeed, kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(ml_kem::encaps(kp->ek, kSeed)->ct[0]);
}
BENCHMARK(BM_MlKemEncaps)->Unit(benchmark::kMicrosecond);

void BM_MlKemDecaps(benchmark::State& state) {
  auto kp = ml_kem::keygen(kSeed, kSeed);
  auto enc = ml_kem::encaps(kp->ek, kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(ml_kem::decaps(kp->dk, enc->ct)->data()[0]);
}
BENCHMARK(BM_MlKemDecaps)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
