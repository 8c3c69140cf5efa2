#pragma once
// A real HTTP server on a loopback port for the curl-driven checks, with
// handlers set by each test.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/tls_fixture.h"

namespace velmaro::fixture {

template <typename Server>
class basic_http_server {
 public:
  // Binds address on port (0: a free port) and serves on a thread until
  // destroyed. Handlers must be set before start().
  explicit basic_http_server(std::string address = "127.0.0.1", int port = 0)
      : address_(std::move(address)), port_(port) {}
  template <typename... ServerArgs>
  basic_http_server(std::string address, int port, ServerArgs&&... args)
      : server(std::forward<ServerArgs>(args)...), address_(std::move(address)), port_(port) {}
  ~basic_http_server() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    // Answers go out as written, as production servers send them on a
    // kept-alive connection: without it, each answer's last segment waits
    // for the client's delayed ACK (40 ms), which curl's requests sharing a
    // connection would pay every time.
    server.set_tcp_nodelay(true);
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

  Server server;

 private:
  std::string address_;
  int port_;
  std::thread thread_;
};

using http_server = basic_http_server<httplib::Server>;

// The same over TLS, with a certificate and key written to files in dir.
class https_server : public basic_http_server<httplib::SSLServer> {
 public:
  https_server(const key_and_cert& kc, const std::string& dir, std::string address, int port)
      : basic_http_server<httplib::SSLServer>(std::move(address), port,
                                              write_file(dir, "server-cert.pem", kc.cert_pem).c_str(),
                                              write_file(dir, "server-key.pem", kc.key_pem).c_str()) {}
};

}  // namespace velmaro::fixture
