/*
 * Runs fetch against a real HTTP server on loopback. Each test gives a OneShotServer a ready-made
 * answer; the server's thread serves a single connection while fetch runs on the test's own
 * thread. Between them the tests cover a full delivery, error statuses, size limits, broken or
 * silent connections, cancelling and the https rule.
 */
#include "http_fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvani::update {
namespace {

// A one-answer HTTP server on loopback: reads a request, writes `answer`, then either
// closes or holds the connection open until the test ends.
class OneShotServer {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname reads back. The socket already
  // listens when the constructor returns, so a fetch may connect before the thread reaches
  // accept4.
  explicit OneShotServer(std::string answer, bool hold = false) : answer_(std::move(answer)), hold_(hold) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(a.sin_port);
    // Started last, because serve() uses the members set above.
    thread_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting down the listening socket wakes a blocked accept4, so the thread also ends
  // when no client ever came.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // A held connection keeps serve() in its read loop; after the shutdown that read returns 0 and
    // the join can finish.
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
  }
  std::string url(const std::string& path = "/latest.json") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    client_ = c;
    std::string request;
    char buf[4096];
    // The blank line ends the request headers and may arrive split over several reads, so the
    // search covers all the text so far.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // One write may take only part of a large answer, so done marks where the next one goes on.
    for (std::size_t done = 0; done < answer_.size();) {
      const ssize_t n = ::write(c, answer_.data() + done, answer_.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (hold_) {
      while (::read(c, buf, sizeof buf) > 0) {
      }
    }
    ::close(c);
  }

  std::string answer_;
  bool hold_;
  int fd_ = -1;
  // Set by the server thread and read by the destructor on the test's thread; -1 means no client
  // yet.
  std::atomic<int> client_{-1};
  int port_ = 0;
  std::thread thread_;
};

// A length given here replaces the true one, which lets a test announce 1000 bytes and send 500.
std::string reply(const std::string& status, const std::string& body, const std::string& length = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + (length.empty() ? std::to_string(body.size()) : length) +
         "\r\nConnection: close\r\n\r\n" + body;
}

FetchOptions loopback(std::size_t maxBytes) {
  FetchOptions o;
  o.maxBytes = maxBytes;
  // The server speaks plain HTTP, so the https rule has to be off to reach it.
  o.httpsOnly = false;
  o.connectTimeoutS = 5;
  o.stallTimeoutS = 5;
  return o;
}

TEST(Fetch, DeliversTheBodyAndReportsProgress) {
  const std::string body(300000, 'x');
  OneShotServer server(reply("200 OK", body));
  std::optional<std::uint64_t> announced;
  int starts = 0;
  std::size_t chunks = 0;
  FetchHooks hooks{[&](std::optional<std::uint64_t> n) {
                     ++starts;
                     announced = n;
                   },
                   [&](std::size_t n) { chunks += n; }};
  const FetchResult r = fetch(server.url(), loopback(1 << 20), hooks);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.body.size(), body.size());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(announced, std::optional<std::uint64_t>(body.size()));
  EXPECT_EQ(chunks, body.size());
}

struct Failure {
  // Becomes part of the test's name, where GoogleTest allows only letters, digits and underscores.
  const char* name;
  std::string answer;
  std::size_t maxBytes;
  const char* reason;
};

class FetchFailures : public ::testing::TestWithParam<Failure> {};

TEST_P(FetchFailures, EndWithoutABody) {
  OneShotServer server(GetParam().answer);
  const FetchResult r = fetch(server.url(), loopback(GetParam().maxBytes));
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.error.find(GetParam().reason), std::string::npos) << "got: " << r.error;
}

// Each reason is a part of the expected error text. cut_short has a limit of 4096, so its 500
// bytes fail for the early close and not for their size.
INSTANTIATE_TEST_SUITE_P(
    Table, FetchFailures,
    ::testing::Values(
        Failure{"not_found", reply("404 Not Found", "{\"message\":\"no release\"}"), 1024, "answered 404"},
        Failure{"server_error", reply("503 Service Unavailable", ""), 1024, "answered 503"},
        Failure{"announced_too_large", reply("200 OK", std::string(2048, 'x')), 1024, "larger than 1024"},
        // no length given: the limit holds while reading
        Failure{"streamed_too_large", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(4096, 'x'), 1024,
                "larger than 1024"},
        Failure{"cut_short", reply("200 OK", std::string(500, 'x'), "1000"), 4096, "failed"}),
    [](const ::testing::TestParamInfo<Failure>& i) { return std::string(i.param.name); });

TEST(Fetch, GivesUpOnAStalledAnswer) {
  // headers, then silence with the connection open
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", /*hold=*/true);
  FetchOptions o = loopback(4096);
  o.stallTimeoutS = 1;
  const auto t0 = std::chrono::steady_clock::now();
  const FetchResult r = fetch(server.url(), o);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("failed"), std::string::npos) << r.error;
  // Well above the one-second stall limit, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
}

TEST(Fetch, StopsWhenCancelled) {
  OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial", /*hold=*/true);
  std::atomic<bool> cancel{false};
  FetchOptions o = loopback(4096);
  // Far beyond the five seconds allowed below, so the stall limit cannot be what ends the fetch in
  // time.
  o.stallTimeoutS = 60;
  o.cancel = &cancel;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel = true;
  });
  const auto t0 = std::chrono::steady_clock::now();
  const FetchResult r = fetch(server.url(), o);
  // Joined before the checks, since the thread uses the local cancel.
  stopper.join();
  EXPECT_FALSE(r.ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// The server accepts just once, so the second fetch can succeed only if the refused one never
// connected.
TEST(Fetch, AsksOnlyOverHttpsUnlessAllowed) {
  OneShotServer server(reply("200 OK", "{}"));
  FetchOptions o = loopback(1024);
  o.httpsOnly = true;
  const FetchResult r = fetch(server.url(), o);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("failed"), std::string::npos) << r.error;
  // the server is still waiting for its one request: let it have one, then end
  EXPECT_TRUE(fetch(server.url(), loopback(1024)).ok);
}

}  // namespace
}  // namespace orvani::update
