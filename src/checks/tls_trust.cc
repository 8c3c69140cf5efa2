#include "checks/tls_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/text.h"
#include "net/openssl_ptr.h"

namespace velmaro {

trust_paths curl_trust(const environment& env) {
  trust_paths t{X509_get_default_cert_file(), X509_get_default_cert_dir(), {}, false};
  if (CURL* curl = curl_easy_init(); curl != nullptr) {
    char* value = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr) t.file = value;
    value = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr) t.dir = value;
    curl_easy_cleanup(curl);
  }
  if (const std::string* bundle = env.set("CURL_CA_BUNDLE")) {
    t.file = *bundle;
    t.source = "CURL_CA_BUNDLE=" + outside(outside_kind::environment, *bundle);
    t.file_from_source = true;
  } else if (const std::string* dir = env.set("SSL_CERT_DIR")) {
    t.dir = *dir;
    t.source = "SSL_CERT_DIR=" + outside(outside_kind::environment, *dir);
  } else if (const std::string* file = env.set("SSL_CERT_FILE")) {
    t.file = *file;
    t.source = "SSL_CERT_FILE=" + outside(outside_kind::environment, *file);
    t.file_from_source = true;
  }
  return t;
}

// Why curl could not load the CA file it is told to read, as curl fails
// every request then (exit 77); empty when it can. A file named by the
// environment is read whole here, as curl reads it; the default one only
// has to be there, its certificates are read as a chain needs them. (A
// directory curl does not check.)
std::string ca_file_problem(const trust_paths& paths, X509_STORE* store) {
  if (paths.file.empty()) return {};
  struct stat st;
  if (stat(paths.file.c_str(), &st) != 0) return errno_text(errno);
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!paths.file_from_source) return {};
  const bool loaded = X509_STORE_load_file(store, paths.file.c_str()) == 1;
  ERR_clear_error();
  return loaded ? std::string() : std::string("it holds no certificate that OpenSSL can read");
}

// Whether a verification error is about trust (no trusted issuer), not
// about the certificate's names, dates or keys.
bool trust_error(long error) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return true;
    default:
      return false;
  }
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

}  // namespace velmaro
