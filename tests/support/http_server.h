#pragma once
// A real HTTP server on a loopback port for the curl-driven checks, with
// handlers set by each test.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace velmaro::fixture {

class http_server {
 public:
  // Binds address on port (0: a free port) and serves on a thread until
  // destroyed. Handlers must be set before start().
  explicit http_server(std::string address = "127.0.0.1", int port = 0)
      : address_(std::move(address)), port_(port) {}
  ~http_server() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    if (port_ == 0) {
      port_ = server.bind_to_any_port(address_);
    } else {
      server.bind_to_port(address_, port_);
    }
    thread_ = std::thread([this] { server.listen_after_bind(); });
    // stop() before the accept loop runs would be lost.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }

  httplib::Server server;

 private:
  std::string address_;
  int port_;
  std::thread thread_;
};

}  // namespace velmaro::fixture
