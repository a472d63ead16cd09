#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace qlmrdl::testing {

namespace {

// Sends over TLS or a plain socket; false once the peer is gone.
class Connection {
 public:
  // Takes over the descriptor and does the TLS handshake at once, unless ctx is null; a failed
  // handshake shows in ok(), not as an exception.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx != nullptr) {
      ssl_ = SSL_new(ctx);
      SSL_set_fd(ssl_, fd);
      if (SSL_accept(ssl_) != 1)
        ok_ = false;
    }
  }
  ~Connection() {
    if (ssl_ != nullptr) {
      // SSL_shutdown tells the client that the stream ended on purpose; skipping it makes the end
      // look like a broken connection. It must not be called after a failed handshake, read or
      // write.
      if (ok_ && cleanClose_)
        SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }

  bool ok() const { return ok_; }
  void AbruptClose() { cleanClose_ = false; }

  bool Send(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (ok_ && size > 0) {
      // Either call may take fewer bytes than offered, so the loop moves on by what was accepted.
      const int n = ssl_ != nullptr ? SSL_write(ssl_, p, static_cast<int>(size))
                                    : static_cast<int>(::send(fd_, p, size, MSG_NOSIGNAL));
      if (n <= 0) {
        ok_ = false;
        break;
      }
      p += n;
      size -= static_cast<size_t>(n);
    }
    return ok_;
  }
  bool Send(const std::string& text) { return Send(text.data(), text.size()); }

  // The request head, up to the blank line.
  std::string ReadHead() {
    std::string head;
    char buffer[4096];
    // A read may bring bytes beyond the blank line, and they stay in the result. The size limit
    // stops a head that never ends.
    while (ok_ && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int n = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                    : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
      if (n <= 0) {
        ok_ = false;
        break;
      }
      head.append(buffer, static_cast<size_t>(n));
    }
    return head;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool ok_ = true;
  bool cleanClose_ = true;
};

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // Clients go by the number, so other codes share one text: 416 is sent as "416 Status".
    default:
      return "Status";
  }
}

}  // namespace

TestServer::TestServer(const TestPki* pki) : tls_(pki != nullptr) {
  // A client may close while a reply is still being written (a redirect's body, a cancel);
  // SSL_write then raises SIGPIPE, which must end that connection, not the test program.
  ::signal(SIGPIPE, SIG_IGN);
  if (tls_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, pki->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, pki->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("test server: TLS set-up failed");
    }
    sslContext_ = ctx;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listening socket and the TLS context.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  stopping_ = true;
  stopped_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  ::close(listenFd_);
  // With the accept thread joined, no connection can be added any more. The threads are joined
  // outside the lock because Serve takes the same mutex.
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections)
    t.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

std::string Request::Header(const std::string& name) const {
  auto lower = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  // The line break in front ties the match to the start of a header line, so "Range" is not found
  // inside "If-Range". Lowering the case keeps the length, so the position also fits the original
  // head, from which the value is taken unchanged.
  const std::string wanted = "\r\n" + lower(name) + ":";
  const size_t at = lower(head).find(wanted);
  if (at == std::string::npos)
    return {};
  size_t start = at + wanted.size();
  while (start < head.size() && head[start] == ' ')
    ++start;
  return head.substr(start, head.find("\r\n", start) - start);
}

Reply RangeReply(const Request& request, const std::string& body, const std::string& etag) {
  Reply whole{.body = body, .headers = {"ETag: " + etag, "Accept-Ranges: bytes"}};
  const std::string range = request.Header("Range");
  const std::string ifRange = request.Header("If-Range");
  // Without a byte range, or when If-Range names another ETag, the client gets the whole body.
  if (range.rfind("bytes=", 0) != 0 || (!ifRange.empty() && ifRange != etag))
    return whole;
  const size_t dash = range.find('-');
  const uint64_t first = std::stoull(range.substr(6, dash - 6));
  uint64_t last = body.size() - 1;
  // For a body of 10 bytes, "bytes=4-" and "bytes=4-99" both give last = 9: six bytes and "bytes
  // 4-9/10". "bytes=10-" starts past the end and gives 416.
  if (dash + 1 < range.size())
    last = std::min<uint64_t>(last, std::stoull(range.substr(dash + 1)));
  if (first > last)
    return Reply{.status = 416};
  Reply part = whole;
  part.status = 206;
  part.body = body.substr(first, last - first + 1);
  part.headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                         std::to_string(last) + "/" + std::to_string(body.size()));
  return part;
}

void TestServer::Route(const std::string& target, Handler handler) {
  // Wrapped so that the routes hold one kind of handler; naming RequestHandler picks the other
  // overload.
  Route(target, RequestHandler([handler = std::move(handler)](const Request& request) {
          return handler(request.target);
        }));
}

void TestServer::Route(const std::string& target, RequestHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier handler for the target; a request that has already copied the old one
  // still uses it.
  routes_[target] = std::move(handler);
}

std::vector<Request> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string TestServer::Url(const std::string& target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

int TestServer::RequestCount(const std::string& target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Requests without a route count too, as Serve records the target before it looks for a handler.
  return static_cast<int>(std::count(targets_.begin(), targets_.end(), target));
}

std::vector<std::string> TestServer::Targets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return targets_;
}

std::vector<std::string> TestServer::UserAgents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return userAgents_;
}

void TestServer::AcceptLoop() {
  for (;;) {
    // The limit of 100 ms makes the loop look at the stop flag even when no client connects.
    pollfd p{listenFd_, POLLIN, 0};
    ::poll(&p, 1, 100);
    if (stopping_)
      return;
    if ((p.revents & POLLIN) == 0)
      continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // A client that connects and never speaks must not keep the server from stopping.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void TestServer::Serve(int fd) {
  Connection connection(fd, static_cast<SSL_CTX*>(sslContext_));
  if (!connection.ok())
    return;
  const std::string head = connection.ReadHead();
  if (!connection.ok())
    return;

  // "GET <target> HTTP/1.1"
  const size_t firstSpace = head.find(' ');
  const size_t secondSpace = head.find(' ', firstSpace + 1);
  const std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::string userAgent;
  if (const size_t ua = head.find("\r\nUser-Agent: "); ua != std::string::npos) {
    const size_t start = ua + 14;
    userAgent = head.substr(start, head.find("\r\n", start) - start);
  }
  RequestHandler handler;
  const Request request{target, head.substr(0, head.find("\r\n\r\n") + 2)};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    targets_.push_back(target);
    userAgents_.push_back(userAgent);
    if (auto it = routes_.find(target); it != routes_.end())
      handler = it->second;
  }
  Reply reply;
  if (handler) {
    reply = handler(request);
  } else {
    reply.status = 404;
    reply.body = "not found";
  }

  if (reply.abruptClose)
    connection.AbruptClose();
  const uint64_t size = reply.body.empty() ? reply.generatedSize : reply.body.size();
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                    "\r\nConnection: close\r\n";
  for (const auto& h : reply.headers)
    out += h + "\r\n";
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (reply.sendLength) {
    out += "Content-Length: " +
           std::to_string(reply.announcedLength >= 0 ? static_cast<uint64_t>(reply.announcedLength)
                                                     : size) +
           "\r\n";
  }
  out += "\r\n";
  if (!connection.Send(out))
    return;

  std::vector<uint8_t> chunk(std::max<uint64_t>(reply.chunkBytes, 1));
  uint64_t sent = 0;
  const uint64_t limit = std::min({size, reply.cutAfter, reply.stallAfter});
  while (sent < limit && !stopping_) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), limit - sent));
    if (reply.body.empty()) {
      for (size_t i = 0; i < n; ++i)
        chunk[i] = PatternByte(sent + i);
    } else {
      std::memcpy(chunk.data(), reply.body.data() + sent, n);
    }
    if (reply.chunked) {
      char header[32];
      std::snprintf(header, sizeof header, "%zx\r\n", n);
      if (!connection.Send(header))
        return;
    }
    if (!connection.Send(chunk.data(), n))
      return;
    if (reply.chunked && !connection.Send("\r\n"))
      return;
    sent += n;
    if (reply.delayPerChunk.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      stopped_.wait_for(lock, reply.delayPerChunk, [this] { return stopping_.load(); });
    }
  }
  if (reply.stallAfter != UINT64_MAX && sent >= reply.stallAfter) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_.load(); });
    return;
  }
  if (sent == size && reply.chunked)
    connection.Send("0\r\n\r\n");
}

}  // namespace qlmrdl::testing
