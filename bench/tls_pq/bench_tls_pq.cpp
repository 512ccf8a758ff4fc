// Cost of a TLS 1.3 handshake in memory (no sockets, one thread, a fresh
// connection each time, no session resumption) with the hybrid group
// against one with plain X25519, and of the hybrid exchange alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/tls_pq/hybrid.hpp"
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

}  // namespace

BENCHMARK_MAIN();
