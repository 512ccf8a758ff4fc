// The openssl command line loading our provider as a module, against our
// in-process peers.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tls_pq/provider.hpp"
#include "core/tls_pq/tls_peers.hpp"
#include "support/temp_dir.hpp"

// Handed to posix_spawnp, so the child openssl runs with this process's environment, PATH
// included.
extern char** environ;

namespace zazuv::tls_pq {
namespace {

namespace tls = testing::tls;
using Clock = std::chrono::steady_clock;

// Tests the PATH entries in turn for an executable file named openssl, so a test can skip instead
// of failing where there is none. An unset PATH counts as empty and gives false, and empty entries
// are passed over.
bool openssl_on_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/openssl").c_str(), X_OK) == 0) return true;
    // Without another colon the rest becomes empty and the loop ends: "/usr/bin:/bin" is tried as
    // "/usr/bin", then "/bin".
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return false;
}

// One openssl process whose standard input stays open until it goes (both
// s_server and s_client end at its end) and whose output we read.
class Openssl {
 public:
  // Starts the process with its input and output on pipes. On failure pid_ stays or becomes -1,
  // which started() reports. `args` is a copy, since the program name is put in front of it.
  explicit Openssl(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lose the close-on-exec flag while the pipes' own descriptors keep
    // it. The child thus ends up with 0, 1 and 2 and does not hold the write end of its own input,
    // which would keep it from seeing end of file.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    args.insert(args.begin(), "openssl");
    // The pointers lead into the strings of `args`, so `args` must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number and may leave the pid unspecified on failure, hence the
    // explicit -1.
    if (::posix_spawnp(&pid_, "openssl", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's ends closed on our side, reading out_ meets end of file once the child has
    // gone.
    in_ = in[1];
    out_ = out[0];
  }
  Openssl(const Openssl&) = delete;
  Openssl& operator=(const Openssl&) = delete;
  // Closes the input first, then sends SIGTERM, and waits so that no zombie is left. The test on
  // pid_ matters: kill with -1 would signal every process we may signal.
  ~Openssl() {
    close_input();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  bool started() const { return pid_ > 0; }
  // May be called more than once: the -1 keeps the destructor from closing a number that has since
  // been given to another descriptor.
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // Reads output until it holds a whole line that starts with `needle`, or
  // `limit` passes; the output so far.
  const std::string& read_until(std::string_view needle, std::chrono::milliseconds limit) {
    // One deadline covers the whole call, so output that trickles in cannot extend the wait.
    auto deadline = Clock::now() + limit;
    auto complete = [&] {
      auto at = output_.find(needle);
      // The newline is searched from the needle onwards, so whatever follows the needle on its
      // line, such as a port number, has arrived in full.
      return at != std::string::npos && output_.find('\n', at) != std::string::npos;
    };
    while (!complete()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // Zero means that the process closed its output; what was read before it still goes to the
      // caller.
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
};

// The path comes before the module's name because the options take effect in order. The default
// provider is named too, since loading a provider explicitly stops OpenSSL from loading the
// default one by itself.
std::vector<std::string> module_args() {
  return {"-provider-path", std::string(ZAZUV_BINARY_DIR) + "/providers", "-provider", "zazuvpq",
          "-provider", "default"};
}

// Closes its descriptor at the end of the scope, also when a failed ASSERT leaves the test early.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Ten seconds for a blocking read or write: a silent peer then makes the handshake fail instead of
// hanging the test.
void set_timeouts(int fd) {
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

TEST(HybridOpensslCommand, ServerWithTheModuleNegotiatesTheGroupWithOurClient) {
  if (!openssl_on_path()) GTEST_SKIP() << "no openssl program on PATH";
  testing::TempDir dir;
  ASSERT_TRUE(tls::write_credentials(dir / "cert.pem", dir / "key.pem"));
  auto args = module_args();
  // The subcommand has to come before the provider options, so this goes in at the front. Port 0
  // lets the system choose a free port, and `-naccept 1` ends the server after one connection.
  args.insert(args.begin(), {"s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-cert",
                             (dir / "cert.pem").string(), "-key", (dir / "key.pem").string(), "-groups",
                             "X25519MLKEM768"});
  Openssl server(args);
  ASSERT_TRUE(server.started());
  // The ACCEPT line is printed once the server listens, so waiting for it gives us the port and
  // also keeps the connect below from coming too early.
  const std::string& banner = server.read_until("ACCEPT 127.0.0.1:", std::chrono::seconds(10));
  auto at = banner.find("ACCEPT 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << banner;
  int port = std::stoi(banner.substr(at + 17));

  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  set_timeouts(sock.fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto ctx = tls::client_ctx(std::string(kClientGroups).c_str());
  ASSERT_TRUE(ctx);
  // Declared after `sock`, so it is freed before the socket closes. SSL_set_fd does not take over
  // the descriptor, which stays with `sock`.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), sock.fd);
  ASSERT_EQ(SSL_connect(ssl.get()), 1);
  EXPECT_EQ(SSL_version(ssl.get()), TLS1_3_VERSION);
  EXPECT_EQ(tls::group_id(SSL_get_negotiated_group(ssl.get())), kGroupId);
  // The server's own report of the connection names the group.
  EXPECT_NE(server.read_until("Shared groups: X25519MLKEM768", std::chrono::seconds(10))
                .find("Shared groups: X25519MLKEM768"),
            std::string::npos);
  SSL_shutdown(ssl.get());
}

TEST(HybridOpensslCommand, ClientWithTheModuleNegotiatesTheGroupWithOurServer) {
  if (!openssl_on_path()) GTEST_SKIP() << "no openssl program on PATH";
  Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening before the client starts means that its connection waits in the backlog until we
  // accept it.
  ASSERT_EQ(::listen(listener.fd, 1), 0);
  // The address was bound with port 0; this call writes the port chosen by the system back into
  // `addr`.
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  auto args = module_args();
  args.insert(args.begin(), {"s_client", "-connect", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "-groups",
                             "X25519MLKEM768", "-brief"});
  Openssl client(args);
  ASSERT_TRUE(client.started());

  pollfd p{listener.fd, POLLIN, 0};
  // Accept alone would block for good if openssl ended early, so the wait is limited to ten
  // seconds and the client's output goes into the failure message.
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << client.read_until("\n", std::chrono::milliseconds(100));
  Fd conn{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
  ASSERT_GE(conn.fd, 0);
  set_timeouts(conn.fd);
  auto ctx = tls::server_ctx("X25519MLKEM768");
  ASSERT_TRUE(ctx);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), conn.fd);
  ASSERT_EQ(SSL_accept(ssl.get()), 1) << client.read_until("\n", std::chrono::milliseconds(500));
  EXPECT_EQ(tls::group_id(SSL_get_negotiated_group(ssl.get())), kGroupId);
  EXPECT_NE(client.read_until("CONNECTION ESTABLISHED", std::chrono::seconds(10)).find("CONNECTION ESTABLISHED"),
            std::string::npos);
  // End of input makes s_client finish by itself, ahead of the SIGTERM in the destructor.
  client.close_input();
  SSL_shutdown(ssl.get());
}

}  // namespace
}  // namespace zazuv::tls_pq
