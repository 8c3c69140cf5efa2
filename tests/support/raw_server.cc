#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/tls_fixture.h"

namespace velmaro::fixture {

raw_server::raw_server(responder respond, std::string address, int port)
    : respond_(std::move(respond)), address_(std::move(address)) {
  listen_fd_ = listen_on(address_, port, &port_);
  thread_ = std::thread([this] { serve(); });
}

raw_server::~raw_server() {
  stop_ = true;
  thread_.join();
}

std::string raw_server::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

bool raw_server::send(int fd, std::string_view data) const {
  while (!data.empty()) {
    if (stop_) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

raw_server::responder raw_server::fixed(std::string response) {
  return [response](raw_server& server, int fd) { server.send(fd, response); };
}

void raw_server::serve() {
  while (!stop_) {
    pollfd p{listen_fd_.get(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    unique_fd connection(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    int fd = connection.get();
    // The request head ends with an empty line.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 50) <= 0) continue;
      ssize_t r = recv(fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      head.append(buf, static_cast<size_t>(r));
    }
    if (head.find("\r\n\r\n") != std::string::npos) {
      request_head_ = head;
      respond_(*this, fd);
    }
  }
}

}  // namespace velmaro::fixture
