#pragma once
// Certificates made at test time from a private test authority, and a small
// TLS server on loopback that completes handshakes with them.


#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/openssl_ptr.h"
#include "common/unique_fd.h"

namespace velmaro::fixture {

struct key_and_cert {
  std::string key_pem;
  std::string cert_pem;
  // Intermediate certificates the server sends after its own, in order.
  std::string chain_pem;
};

// A certificate authority made on the spot.
class test_ca {
 public:
  test_ca();
  test_ca(const test_ca&) = delete;
  test_ca& operator=(const test_ca&) = delete;

  std::string cert_pem() const;
  // The file name under which a hashed certificate directory holds it.
  std::string hashed_name() const;
  // A leaf for the DNS names and IP addresses given, valid from now+from_s
  // to now+until_s (seconds, may be negative). Without san, the first name
  // stands only in the subject's common name. An intermediate authority's
  // leaf carries it as its chain.
  key_and_cert issue(const std::vector<std::string>& dns, const std::vector<std::string>& ips,
                     long from_s = -3600, long until_s = 30L * 86400, bool san = true) const;
  // A leaf whose common name is cn and whose subjectAltName is san, in
  // OpenSSL's configuration form ("IP:127.0.0.5, DNS:f*.example.test").
  // With last_cn, the subject holds a second common name after cn; with san
  // empty, there is no subjectAltName at all.
  key_and_cert issue_named(const std::string& cn, const std::string& san, const std::string& last_cn = {}) const;
  // A leaf for one DNS name with a key of its own (an old 1024-bit RSA key,
  // say) signed with digest (EVP_sha1(), say).
  // extensions are added as OpenSSL's configuration gives them
  // ({NID_ext_key_usage, "clientAuth"}, say).
  key_and_cert issue_with(const std::string& dns, evp_pkey_ptr key, const EVP_MD* digest,
                          const std::vector<std::pair<int, std::string>>& extensions = {}) const;
  // An intermediate authority issued by this one, valid from now+from_s to
  // now+until_s.
  std::unique_ptr<test_ca> intermediate(const std::string& cn, long from_s, long until_s) const;

 private:
  test_ca(evp_pkey_ptr key, x509_ptr cert, std::string chain_pem);
  evp_pkey_ptr key_;
  x509_ptr cert_;
  std::string chain_pem_;  // this authority and those between it and the root
};

// A self-signed leaf for a name, not issued by any trusted authority.
key_and_cert self_signed(const std::string& dns);

// Writes text to a new file under dir and returns its path.
std::string write_file(const std::string& dir, const std::string& name, const std::string& text);

// A temporary directory removed with everything in it at destruction.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Accepts TLS connections on address:port (port 0 picks a free one) and
// completes the handshake with the given certificate. With silent, it
// accepts the TCP connection and never answers the handshake.
class tls_server {
 public:
  // max_version, when not 0, caps the protocol versions the server offers.
  // client_ca_pem, when not empty, makes the server require a client
  // certificate issued by that authority, which it names in its request.
  tls_server(const key_and_cert& kc, const std::string& address, int port, bool silent = false,
             int max_version = 0, const std::string& client_ca_pem = {});
  ~tls_server();
  int port() const { return port_; }
  // The server name (SNI) the last handshake asked for; empty without one.
  std::string server_name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_name_;
  }

 private:
  void serve();
  mutable std::mutex mutex_;
  std::string server_name_;
  unique_fd listen_fd_;
  int port_ = 0;
  bool silent_;
  ssl_ctx_ptr ctx_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A listening TCP socket on address:port (port 0 picks a free one); the port
// it got goes to *bound_port. Throws when it cannot listen.
unique_fd listen_on(const std::string& address, int port, int* bound_port);

// A free TCP port on 127.0.0.1 with nothing listening on it.
int free_port();

// A port on address (127.0.0.1 unless given) whose connection attempts go
// unanswered: its listener's queue is full, so the kernel drops further
// SYNs. Lives as long as the object.
class unanswered_port {
 public:
  explicit unanswered_port(const std::string& address = "127.0.0.1");
  int port() const { return port_; }

 private:
  unique_fd listener_;
  std::vector<unique_fd> queued_;
  int port_ = 0;
};

}  // namespace velmaro::fixture
