// The Windows transport against a server that takes the connection and never answers the TLS
// handshake: opening fails as a failed connection once WinHTTP's time-outs have passed.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "net/http_transport.h"
#include "support/errors.h"

namespace qlmrdl {
namespace {

using namespace std::chrono_literals;

TEST(WinHttpTransportTest, ASilentHandshakeIsAFailureToConnect) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  // Listening, never accepting: the system completes the connection, nobody answers on it.
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  const HttpTransportSettings settings{.userAgent = "qlmr test", .connect = 300ms, .stall = 1s};
  const std::unique_ptr<HttpTransport> transport = MakeHttpTransport(settings);
  const std::atomic<bool> abort{false};
  const UrlParts url{u"127.0.0.1", ntohs(address.sin_port), u"/m", true};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(testing::ErrorOf([&] { transport->Open(url, {}, abort); }), "code 305");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  closesocket(listener);
  WSACleanup();
}

}  // namespace
}  // namespace qlmrdl
