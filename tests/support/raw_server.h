#pragma once
// A loopback TCP server that answers each request with exactly the bytes a
// test chooses: for responses no HTTP library would send (raw control bytes,
// Latin-1 headers, interim responses, endless bodies).

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "common/unique_fd.h"

namespace velmaro::fixture {

class raw_server {
 public:
  // Called once per request, after the request head has been read, with the
  // connected socket; it writes the response and returns. The connection is
  // closed afterwards.
  using responder = std::function<void(raw_server& server, int fd)>;

  explicit raw_server(responder respond, std::string address = "127.0.0.1", int port = 0);
  ~raw_server();
  raw_server(const raw_server&) = delete;
  raw_server& operator=(const raw_server&) = delete;

  int port() const { return port_; }
  // The head of the request being answered; for responders only.
  const std::string& request_head() const { return request_head_; }
  std::string url(const std::string& path) const;
  bool stopping() const { return stop_; }

  // Writes all of data; false once the peer has gone or the server stops.
  bool send(int fd, std::string_view data) const;
  // Writes a fixed response.
  static responder fixed(std::string response);

 private:
  void serve();
  responder respond_;
  std::string request_head_;
  std::string address_;
  unique_fd listen_fd_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velmaro::fixture
