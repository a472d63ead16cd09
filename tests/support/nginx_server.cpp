/*
 * Runs a shell script as a child in its own process group and waits until nginx has written its
 * pid file. The parent binds the listening socket first, so the port is known before the child
 * exists, and hands the descriptor down in the NGINX environment variable. The destructor ends the
 * group and reaps the child; the two throws after the fork reap it themselves, because no
 * destructor runs for a constructor that threw.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace qlmrdl::testing {

std::string ScriptsDir() {
  return QLMRDL_SCRIPTS_DIR;
}

namespace {

// A listening socket on 127.0.0.1 at a port the system picks; the descriptor and the port.
std::pair<int, uint16_t> ListenOnLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port left at zero asks the system for a free one, which getsockname reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 511) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0)
      ::close(fd);
    throw std::runtime_error("nginx test server: cannot listen on loopback");
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

NginxServer::NginxServer(const std::string& root, const TestPki& pki, const std::string& prefix,
                         const NginxOptions& options) {
  const auto [listenFd, port] = ListenOnLoopback();
  port_ = port;
  std::filesystem::create_directories(prefix);
  const std::string pidFile = prefix + "/nginx.pid";
  // A pid file left in the same prefix by an earlier run would end the wait below at once.
  std::filesystem::remove(pidFile);
  std::string extraFile;
  if (!options.extraConfig.empty()) {
    extraFile = prefix + "/extra.conf";
    std::ofstream(extraFile) << options.extraConfig << "\n";
  }
  const std::string script = ScriptsDir() + "/serve-https.sh";
  const std::string portText = std::to_string(port_);
  // Everything the child needs is made before fork: other threads may hold locks then.
  const std::string inherited = "NGINX=" + std::to_string(listenFd) + ";";
  std::vector<char*> environment;
  // Leaves out an NGINX entry the tests were started with, so that the child sees just the new
  // one: descriptor 5 gives "NGINX=5;".
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("NGINX=", 0) != 0)
      environment.push_back(*e);
  }
  environment.push_back(const_cast<char*>(inherited.c_str()));
  environment.push_back(nullptr);
  // Without extra directives the last argument is an empty string, so the script gets the same
  // number of arguments either way.
  const char* arguments[] = {"bash",
                             script.c_str(),
                             root.c_str(),
                             portText.c_str(),
                             pki.certFile.c_str(),
                             pki.keyFile.c_str(),
                             prefix.c_str(),
                             options.limitRate.c_str(),
                             extraFile.c_str(),
                             nullptr};
  // The child's setpgid makes its pid the group's id too, which the kill calls on -pid_ rely on.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::fcntl(listenFd, F_SETFD, 0);  // nginx takes this socket over instead of binding its own
    ::execve("/bin/bash", const_cast<char* const*>(arguments), environment.data());
    ::_exit(127);
  }
  ::close(listenFd);
  // nginx writes its pid file once its configuration and sockets are set up.
  for (int i = 0; i < 400; ++i) {
    if (std::filesystem::exists(pidFile))
      return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped here, so its pid may be given to another process.
      pid_ = -1;
      throw std::runtime_error("nginx did not start; see " + prefix + "/error.log");
    }
    // 400 rounds of 25 ms allow about ten seconds for the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(-pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  throw std::runtime_error("nginx did not start in time");
}

NginxServer::~NginxServer() {
  if (pid_ <= 0)
    return;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string NginxServer::Url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

}  // namespace qlmrdl::testing
