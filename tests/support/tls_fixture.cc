#include "support/tls_fixture.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace velmaro::fixture {
namespace {

evp_pkey_ptr new_key() { return evp_pkey_ptr(EVP_EC_gen("P-256")); }

std::string text_of(BIO* bio) {
  char* data;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pem_of(X509* cert) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return text_of(bio.get());
}

std::string pem_of(EVP_PKEY* key) {
  bio_ptr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return text_of(bio.get());
}

// A memory BIO that reads text, which must outlive it.
bio_ptr reader_of(const std::string& text) {
  return bio_ptr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  x509_extension_ptr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext.get(), -1);
}

x509_ptr new_cert(EVP_PKEY* key, const std::string& cn, long from_s, long until_s) {
  static long serial = 1;
  x509_ptr owner(X509_new());
  X509* cert = owner.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + static_cast<long>(time(nullptr) % 100000) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), until_s);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  return owner;
}

std::string san_list(const std::vector<std::string>& dns, const std::vector<std::string>& ips) {
  std::string san;
  auto add = [&](const char* kind, const std::string& value) {
    if (!san.empty()) san += ',';
    san += kind;
    san += value;
  };
  for (const auto& d : dns) add("DNS:", d);
  for (const auto& ip : ips) add("IP:", ip);
  return san;
}

}  // namespace

test_ca::test_ca() : key_(new_key()) {
  cert_ = new_cert(key_.get(), "velmaro test authority", -86400, 10L * 86400);
  X509* cert = cert_.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key_.get(), EVP_sha256());
}

std::string test_ca::cert_pem() const { return pem_of(cert_.get()); }

test_ca::test_ca(evp_pkey_ptr key, x509_ptr cert, std::string chain_pem)
    : key_(std::move(key)), cert_(std::move(cert)), chain_pem_(std::move(chain_pem)) {}

std::unique_ptr<test_ca> test_ca::intermediate(const std::string& cn, long from_s, long until_s) const {
  evp_pkey_ptr key = new_key();
  x509_ptr cert = new_cert(key.get(), cn, from_s, until_s);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  add_ext(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert.get(), cert_.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  X509_sign(cert.get(), key_.get(), EVP_sha256());
  std::string chain = pem_of(cert.get()) + chain_pem_;
  return std::unique_ptr<test_ca>(new test_ca(std::move(key), std::move(cert), std::move(chain)));
}

key_and_cert test_ca::issue(const std::vector<std::string>& dns, const std::vector<std::string>& ips, long from_s,
                            long until_s, bool san) const {
  evp_pkey_ptr key = new_key();
  x509_ptr cert = new_cert(key.get(), dns.empty() ? ips.at(0) : dns.at(0), from_s, until_s);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  add_ext(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), cert_.get(), NID_ext_key_usage, "serverAuth");
  if (san) add_ext(cert.get(), cert_.get(), NID_subject_alt_name, san_list(dns, ips).c_str());
  X509_sign(cert.get(), key_.get(), EVP_sha256());
  return {pem_of(key.get()), pem_of(cert.get()), chain_pem_};
}

key_and_cert test_ca::issue_named(const std::string& cn, const std::string& san, const std::string& last_cn) const {
  evp_pkey_ptr key = new_key();
  x509_ptr cert = new_cert(key.get(), cn, -3600, 30L * 86400);
  if (!last_cn.empty()) {
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(last_cn.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  add_ext(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  if (!san.empty()) add_ext(cert.get(), cert_.get(), NID_subject_alt_name, san.c_str());
  X509_sign(cert.get(), key_.get(), EVP_sha256());
  return {pem_of(key.get()), pem_of(cert.get()), chain_pem_};
}

key_and_cert test_ca::issue_with(const std::string& dns, evp_pkey_ptr key, const EVP_MD* digest,
                                 const std::vector<std::pair<int, std::string>>& extensions) const {
  x509_ptr cert = new_cert(key.get(), dns, -3600, 30L * 86400);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert_.get()));
  add_ext(cert.get(), cert_.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), cert_.get(), NID_subject_alt_name, ("DNS:" + dns).c_str());
  for (const auto& [nid, value] : extensions) add_ext(cert.get(), cert_.get(), nid, value.c_str());
  X509_sign(cert.get(), key_.get(), digest);
  return {pem_of(key.get()), pem_of(cert.get()), chain_pem_};
}

key_and_cert self_signed(const std::string& dns) {
  evp_pkey_ptr key = new_key();
  x509_ptr cert = new_cert(key.get(), dns, -3600, 30L * 86400);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_ext(cert.get(), cert.get(), NID_subject_alt_name, ("DNS:" + dns).c_str());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return {pem_of(key.get()), pem_of(cert.get()), {}};
}

std::string test_ca::hashed_name() const {
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert_.get()));
  return name;
}

std::string write_file(const std::string& dir, const std::string& name, const std::string& text) {
  std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

temp_dir::temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmaro-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

tls_server::tls_server(const key_and_cert& kc, const std::string& address, int port, bool silent, int max_version,
                       const std::string& client_ca_pem)
    : silent_(silent) {
  ctx_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = ctx_.get();
  // The server uses whatever certificate a test gives it, weak keys and
  // SHA-1 signatures included: judging them is the client's part.
  SSL_CTX_set_security_level(ctx, 0);
  if (max_version != 0) {
    // Old protocol versions need the lowest security level to be offered at all.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, max_version);
  }
  evp_pkey_ptr key(PEM_read_bio_PrivateKey(reader_of(kc.key_pem).get(), nullptr, nullptr, nullptr));
  x509_ptr cert(PEM_read_bio_X509(reader_of(kc.cert_pem).get(), nullptr, nullptr, nullptr));
  SSL_CTX_use_certificate(ctx, cert.get());
  SSL_CTX_use_PrivateKey(ctx, key.get());
  bio_ptr chain = reader_of(kc.chain_pem);
  while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
    SSL_CTX_add0_chain_cert(ctx, extra);  // the context takes it over
  }
  ERR_clear_error();  // the read that found no more certificates
  if (!client_ca_pem.empty()) {
    x509_ptr client_ca(PEM_read_bio_X509(reader_of(client_ca_pem).get(), nullptr, nullptr, nullptr));
    SSL_CTX_add_client_CA(ctx, client_ca.get());
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), client_ca.get());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  // Recorded while the ClientHello is read, so before the client can finish
  // its handshake.
  SSL_CTX_set_tlsext_servername_arg(ctx, this);
  SSL_CTX_set_tlsext_servername_callback(ctx, +[](SSL* ssl, int*, void* arg) {
    auto* self = static_cast<tls_server*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->server_name_ = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
  });

  listen_fd_ = listen_on(address, port, &port_);
  thread_ = std::thread([this] { serve(); });
}

tls_server::~tls_server() {
  stop_ = true;
  thread_.join();
}

void tls_server::serve() {
  std::vector<unique_fd> held;
  while (!stop_) {
    pollfd pfd{listen_fd_.get(), POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    unique_fd connection(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    if (silent_) {
      held.push_back(std::move(connection));
      continue;
    }
    timeval tv{2, 0};
    setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      server_name_.clear();
    }
    ssl_ptr ssl(SSL_new(ctx_.get()));
    SSL_set_fd(ssl.get(), connection.get());
    if (SSL_accept(ssl.get()) == 1) {
      char buf[256];
      SSL_read(ssl.get(), buf, sizeof buf);  // until the client closes
      SSL_shutdown(ssl.get());
    }
    ERR_clear_error();
  }
}

namespace {

// A socket listening on address:port (0: any free port) with the given
// backlog; the address it is bound to goes to *bound and *len.
unique_fd listening(const std::string& address, int port, int backlog, sockaddr_storage* bound, socklen_t* len) {
  *bound = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(bound);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(bound);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v6;
  } else {
    throw std::runtime_error("not an address: " + address);
  }
  unique_fd fd(socket(bound->ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(bound), *len) != 0 || listen(fd.get(), backlog) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(bound), len) != 0) {
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  return fd;
}

int port_of(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

unique_fd listen_on(const std::string& address, int port, int* bound_port) {
  sockaddr_storage bound;
  socklen_t len = 0;
  unique_fd fd = listening(address, port, 16, &bound, &len);
  *bound_port = port_of(bound);
  return fd;
}

unanswered_port::unanswered_port(const std::string& address) {
  sockaddr_storage bound;
  socklen_t len = 0;
  listener_ = listening(address, 0, 0, &bound, &len);
  port_ = port_of(bound);
  // Two connections fill the queue of a listener that never accepts.
  for (int i = 0; i < 2; ++i) {
    queued_.emplace_back(socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    connect(queued_.back().get(), reinterpret_cast<sockaddr*>(&bound), len);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int free_port() {
  unique_fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

}  // namespace velmaro::fixture
