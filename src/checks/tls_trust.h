#pragma once
// The trust anchors of the TLS check, as curl reads them: the CA file and
// directory its settings name, whether it can use them, and a verification
// that reads the bundle file only when the hashed directory cannot decide.

#include <openssl/x509.h>

#include <string>

#include "common/environment.h"
#include "common/output_edge.h"

namespace velmaro {

// Trust anchors read only as far as needed. The store starts with the hashed
// certificate directories alone, where a lookup reads just the issuer's file;
// the whole bundle file is parsed only when a chain does not verify that way.
// The final verification always sees the whole of the file and directory
// curl reads (curl_trust), so results never depend on the shortcut.
struct lazy_trust {
  std::string bundle;
  bool bundle_loaded = false;
};

// The CA file and directory that curl reads, and the setting that named
// them (empty for the system's own).
struct trust_paths {
  std::string file;
  std::string dir;
  text source;
  bool file_from_source = false;  // the setting names the file, not the directory
};

// As the curl program chooses them: CURL_CA_BUNDLE names the file; else
// SSL_CERT_DIR the directory; else SSL_CERT_FILE the file. What none names
// is libcurl's own default, in its own word.

// As the curl program chooses them: CURL_CA_BUNDLE names the file; else
// SSL_CERT_DIR the directory; else SSL_CERT_FILE the file. What none names
// is libcurl's own default, in its own word.
trust_paths curl_trust(const environment& env);

// Why curl could not load the CA file it is told to read, as curl fails
// every request then (exit 77); empty when it can. A file named by the
// environment is read whole here, as curl reads it; the default one only
// has to be there, its certificates are read as a chain needs them.
std::string ca_file_problem(const trust_paths& paths, X509_STORE* store);

// Whether a verification error is about trust (no trusted issuer), not
// about the certificate's names, dates or keys.
bool trust_error(long error);

// The verification callback of a context whose store holds the hashed
// directories: arg is the lazy_trust, whose bundle is loaded into the store
// the first time a chain does not verify without it.
int verify_lazily(X509_STORE_CTX* ctx, void* arg);

}  // namespace velmaro
