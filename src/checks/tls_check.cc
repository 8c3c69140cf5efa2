#include "checks/tls_check.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "checks/name_checks.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmaro {
namespace {

struct ssl_ctx_deleter {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct ssl_deleter {
  void operator()(SSL* p) const { SSL_free(p); }
};
struct x509_deleter {
  void operator()(X509* p) const { X509_free(p); }
};
using ssl_ctx_ptr = std::unique_ptr<SSL_CTX, ssl_ctx_deleter>;
using ssl_ptr = std::unique_ptr<SSL, ssl_deleter>;
using x509_ptr = std::unique_ptr<X509, x509_deleter>;

struct store_ctx_deleter {
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
using store_ctx_ptr = std::unique_ptr<X509_STORE_CTX, store_ctx_deleter>;

// Trust anchors read only as far as needed. The store starts with the hashed
// certificate directories alone, where a lookup reads just the issuer's file;
// the whole bundle file is parsed only when a chain does not verify that way.
// The final verification always sees what OpenSSL's default paths would
// give, so results never depend on the shortcut.
struct lazy_trust {
  std::string bundle;
  bool bundle_loaded = false;
};

std::string setting(const char* env, const char* fallback) {
  const char* value = std::getenv(env);
  return value != nullptr ? value : fallback;
}

int verify_lazily(X509_STORE_CTX* ctx, void* arg) {
  auto* trust = static_cast<lazy_trust*>(arg);
  X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
  if (!trust->bundle_loaded) {
    // A trial on a context of our own: the library's context verifies once.
    store_ctx_ptr trial(X509_STORE_CTX_new());
    bool verified = trial && X509_STORE_CTX_init(trial.get(), store, X509_STORE_CTX_get0_cert(ctx),
                                                 X509_STORE_CTX_get0_untrusted(ctx)) == 1 &&
                    X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(trial.get()),
                                           X509_STORE_CTX_get0_param(ctx)) == 1 &&
                    X509_verify_cert(trial.get()) == 1;
    if (!verified) {
      // As with the default paths, a missing bundle is not an error.
      X509_STORE_load_file(store, trust->bundle.c_str());
      trust->bundle_loaded = true;
      ERR_clear_error();
    }
  }
  return X509_verify_cert(ctx);
}

// Leaves OpenSSL's per-thread error queue empty whichever way the check ends.
struct error_queue_guard {
  error_queue_guard() { ERR_clear_error(); }
  ~error_queue_guard() { ERR_clear_error(); }
};

std::string marked(std::string_view mark, const std::string& text) { return std::string(mark) + " " + text; }

check_result ssl_error(const std::string& what) { return {marked(mark_fail, "SSL error: " + what), false}; }
check_result check_failed(const std::string& what) {
  return {marked(mark_fail, "SSL certificate check failed: " + what), false};
}
check_result timed_out() { return {marked(mark_fail, "SSL connection timed out."), false}; }

// The library's description of a failed handshake: the verification reason
// when the certificate was refused, otherwise the first queued error.
std::string describe_tls_failure(SSL* ssl) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  unsigned long err = ERR_peek_error();
  if (err == 0) return "handshake failed";
  const char* reason = ERR_reason_error_string(err);
  if (reason != nullptr) return reason;
  char buffer[256];
  ERR_error_string_n(err, buffer, sizeof buffer);
  return buffer;
}

bool to_time_t(const ASN1_TIME* t, std::time_t* out) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  *out = timegm(&tm);
  return true;
}

}  // namespace

long days_left(std::time_t not_after, std::time_t now) {
  long long seconds = static_cast<long long>(not_after) - static_cast<long long>(now);
  long long days = seconds / 86400;
  if (seconds % 86400 != 0 && seconds < 0) --days;
  return static_cast<long>(days);
}

std::string format_utc(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
  return buffer;
}

check_result check_ssl(const std::string& domain) { return check_ssl_on_port(domain, 443); }

check_result check_ssl_on_port(const std::string& domain, int port) {
  using std::chrono::steady_clock;
  error_queue_guard queue;
  const auto step_limit = std::chrono::seconds(5);

  if (domain.empty()) return check_failed(resolver_error_text(EAI_NONAME));
  std::string ascii, error;
  if (!host_to_ascii(domain, true, &ascii, &error)) return check_failed(error);

  // The socket outlives the SSL object that uses it.
  unique_fd sock;
  switch (connect_ipv4(ascii, port, step_limit, &sock, &error)) {
    case connect_outcome::connected: break;
    case connect_outcome::timed_out: return timed_out();
    default: return check_failed(error);
  }

  // Outlives the context that points to it.
  lazy_trust trust{setting(X509_get_default_cert_file_env(), X509_get_default_cert_file())};
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return check_failed("cannot create a TLS context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // Trust anchors are looked up only once a server is there to verify, and
  // only as far as its chain needs (SSL_CERT_DIR and SSL_CERT_FILE are
  // honoured as by OpenSSL's default paths).
  X509_STORE_load_path(SSL_CTX_get_cert_store(ctx.get()),
                       setting(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()).c_str());
  ERR_clear_error();
  SSL_CTX_set_cert_verify_callback(ctx.get(), verify_lazily, &trust);

  ssl_ptr ssl(SSL_new(ctx.get()));
  if (!ssl) return check_failed("cannot create a TLS connection");
  SSL_set_fd(ssl.get(), sock.get());
  in_addr v4;
  if (inet_pton(AF_INET, ascii.c_str(), &v4) == 1) {
    // An address literal: no server name; the certificate must list the address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), ascii.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl.get(), ascii.c_str());
    SSL_set1_host(ssl.get(), ascii.c_str());
  }

  const auto deadline = steady_clock::now() + step_limit;
  for (;;) {
    ERR_clear_error();
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    int err = SSL_get_error(ssl.get(), rc);
    short events = 0;
    if (err == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (err == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else if (err == SSL_ERROR_SYSCALL) {
      int saved = errno;
      if (ERR_peek_error() != 0) return ssl_error(describe_tls_failure(ssl.get()));
      if (saved != 0) return check_failed(errno_text(saved));
      return ssl_error("unexpected EOF during the handshake");
    } else {
      return ssl_error(describe_tls_failure(ssl.get()));
    }
    pollfd pfd{sock.get(), events, 0};
    int ready;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return timed_out();
      ready = poll(&pfd, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return timed_out();
    if (ready < 0) return check_failed(errno_text(errno));
  }

  x509_ptr cert(SSL_get1_peer_certificate(ssl.get()));
  std::time_t not_before = 0, not_after = 0;
  if (!cert || !to_time_t(X509_get0_notBefore(cert.get()), &not_before) ||
      !to_time_t(X509_get0_notAfter(cert.get()), &not_after)) {
    SSL_shutdown(ssl.get());
    return check_failed("cannot read the certificate's validity period");
  }
  std::string version = SSL_get_version(ssl.get());
  // Best effort close_notify; the socket is non-blocking, so this never waits.
  SSL_shutdown(ssl.get());

  std::string text = marked(mark_ok, "SSL Certificate Information for " + domain + ":");
  text += "\n  - Valid From: " + format_utc(not_before);
  text += "\n  - Valid Until: " + format_utc(not_after);
  text += "\n  - Expires in " + std::to_string(days_left(not_after, std::time(nullptr))) + " days.";
  text += "\n  - TLS Version: " + version;
  return {text, true};
}

}  // namespace velmaro
