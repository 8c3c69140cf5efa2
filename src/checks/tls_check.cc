#include "checks/tls_check.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "checks/tls_names.h"
#include "checks/tls_trust.h"
#include "curl/failure_text.h"
#include "net/connect.h"
#include "net/host_lookup.h"
#include "net/openssl_ptr.h"
#include "common/deadline.h"
#include "common/output_edge.h"
#include "common/secrets.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "common/url.h"

namespace velmaro {
namespace {


// Leaves OpenSSL's per-thread error queue empty whichever way the check ends.
struct error_queue_guard {
  error_queue_guard() { ERR_clear_error(); }
  ~error_queue_guard() { ERR_clear_error(); }
};

check_result ssl_error(const text& what) { return {marked(mark_fail, "SSL error: " + what), false}; }
check_result check_failed(const text& what) {
  return {marked(mark_fail, "SSL certificate check failed: " + what), false};
}
check_result timed_out() { return {marked(mark_fail, "SSL connection timed out."), false}; }

// A handshake that ran out of time on an accepted connection: what arrived.
check_result handshake_timed_out(SSL* ssl, std::chrono::milliseconds limit) {
  check_result r = timed_out();
  r.facts.push_back({finding::tls_stalled, {}});
  const uint64_t bytes = BIO_number_read(SSL_get_rbio(ssl));
  const long whole = static_cast<long>((limit.count() + 999) / 1000);
  const text seconds = own(std::to_string(whole) + (whole == 1 ? " second" : " seconds"));
  append_line(r.result, bytes == 0 ? "The server accepted the connection, but sent nothing within " + seconds +
                                         " of the handshake."
                                   : "The server accepted the connection, but sent only " + own(std::to_string(bytes)) +
                                         " bytes of its handshake within " + seconds + ".");
  return r;
}

bool to_time_t(const ASN1_TIME* t, std::time_t* out) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  *out = timegm(&tm);
  return true;
}


// A certificate's name or field, as shown.
text cert_text(std::string_view raw) { return outside(outside_kind::certificate, raw); }

// Up to five of names, then how many more there are.
text name_list(const std::vector<std::string>& names) {
  constexpr size_t shown = 5;
  text list;
  for (size_t i = 0; i < names.size() && i < shown; ++i) {
    if (i > 0) list += ", ";
    list += cert_text(names[i]);
  }
  if (names.size() > shown) list += " and " + own(std::to_string(names.size() - shown)) + " more";
  return list;
}


// What the handshake told beyond its result: the verifier's word on the
// first certificate it refused, and whether the server asked for a client
// certificate.
struct handshake_notes {
  std::string expected_address;  // the address literal verified, if any
  std::string expected_name;     // the host name verified, if any
  bool client_cert_requested = false;
  std::vector<std::string> accepted_issuers;
  bool seen = false;
  int error = X509_V_OK;
  std::string place;  // "server certificate", "intermediate" or "root"
  std::string subject;
  std::string issuer;
  std::time_t not_before = 0, not_after = 0;
  bool dates_read = false;
  std::vector<std::string> names;
  bool has_san = false;
  bool address_as_dns_name = false;  // a DNS-name entry holds the address verified
  std::string key_type;  // "RSA", "EC", ...
  int key_bits = 0;
  std::string digest;    // the signature's digest, "SHA1"
  int security_level = 0;
  // Its extended key usage and key usage flags (XKU_, KU_); UINT32_MAX when
  // it has no such extension.
  uint32_t extended_key_usage = UINT32_MAX, key_usage = UINT32_MAX;
};

// The smallest key OpenSSL takes at the failure's security level: RSA, DSA
// and DH keys by their size, others (EC, say) by the bits of security
// doubled.
int minimum_key_bits(const handshake_notes& f) {
  static const int finite_field[] = {0, 1024, 2048, 3072, 7680, 15360};
  static const int curve[] = {0, 160, 224, 256, 384, 512};
  const int level = f.security_level < 0 ? 0 : f.security_level > 5 ? 5 : f.security_level;
  const bool ff = f.key_type == "RSA" || f.key_type == "RSA-PSS" || f.key_type == "DSA" || f.key_type == "DH";
  return ff ? finite_field[level] : curve[level];
}


int record_handshake_notes(int ok, X509_STORE_CTX* ctx) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* failure = ssl != nullptr ? static_cast<handshake_notes*>(SSL_get_app_data(ssl)) : nullptr;
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  // The host is checked as curl checks it, once the chain has verified up
  // to the server's certificate.
  if (ok == 1 && failure != nullptr && cert != nullptr && X509_STORE_CTX_get_error_depth(ctx) == 0 &&
      !curl_names_host(cert, failure->expected_name, failure->expected_address)) {
    X509_STORE_CTX_set_error(ctx, failure->expected_address.empty() ? X509_V_ERR_HOSTNAME_MISMATCH
                                                                    : X509_V_ERR_IP_ADDRESS_MISMATCH);
    ok = 0;
  }
  if (ok == 1) return ok;
  if (failure == nullptr || failure->seen || cert == nullptr) return ok;
  failure->seen = true;
  failure->error = X509_STORE_CTX_get_error(ctx);
  int depth = X509_STORE_CTX_get_error_depth(ctx);
  failure->place = depth == 0 ? "server certificate"
                   : X509_check_issued(cert, cert) == X509_V_OK ? "root"
                                                                 : "intermediate";
  failure->subject = name_text(X509_get_subject_name(cert));
  failure->issuer = name_text(X509_get_issuer_name(cert));
  failure->dates_read = to_time_t(X509_get0_notBefore(cert), &failure->not_before) &&
                        to_time_t(X509_get0_notAfter(cert), &failure->not_after);
  failure->names = alt_names(cert, &failure->has_san);
  if (!failure->expected_address.empty()) {
    general_names_ptr list(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(list.get(), i);
      if (gn->type != GEN_DNS) continue;
      const std::string_view dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                                 static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName)));
      failure->address_as_dns_name = failure->address_as_dns_name || dns == failure->expected_address;
    }
  }
  if (!failure->has_san) failure->names.push_back(failure->subject);
  if (const EVP_PKEY* key = X509_get0_pubkey(cert); key != nullptr) {
    const char* type = EVP_PKEY_get0_type_name(key);
    failure->key_type = type != nullptr ? type : "";
    failure->key_bits = EVP_PKEY_get_bits(key);
  }
  int digest_nid = NID_undef;
  if (X509_get_signature_info(cert, &digest_nid, nullptr, nullptr, nullptr) == 1 && digest_nid != NID_undef) {
    failure->digest = OBJ_nid2sn(digest_nid);
  }
  failure->security_level = SSL_get_security_level(ssl);
  failure->extended_key_usage = X509_get_extended_key_usage(cert);
  failure->key_usage = X509_get_key_usage(cert);
  return ok;
}

// The server sent a CertificateRequest: note it and its accepted issuers,
// and send no certificate.
int note_client_cert_request(SSL* ssl, X509**, EVP_PKEY**) {
  auto* notes = static_cast<handshake_notes*>(SSL_get_app_data(ssl));
  if (notes == nullptr) return 0;
  notes->client_cert_requested = true;
  notes->accepted_issuers.clear();
  const STACK_OF(X509_NAME)* names = SSL_get0_peer_CA_list(ssl);
  if (names == nullptr) names = SSL_get_client_CA_list(ssl);
  for (int i = 0; names != nullptr && i < sk_X509_NAME_num(names); ++i) {
    notes->accepted_issuers.push_back(name_text(sk_X509_NAME_value(names, i)));
  }
  return 0;
}

// The warning when the server asked for a client certificate.
text client_cert_warning(const handshake_notes& notes) {
  text line = "The server asks for a client certificate";
  if (!notes.accepted_issuers.empty()) line += " issued by " + name_list(notes.accepted_issuers);
  return marked(mark_warn, line + ". This check sent none; requests without one may be refused, and curl sends "
                                  "none unless it is given one.");
}

// The certificate the verifier refused, in words: which one, and what about
// it was wrong.
text describe_verify_failure(const handshake_notes& f) {
  const text reason = own(X509_verify_cert_error_string(f.error));
  const text which = own(f.place) + " " + cert_text(f.subject);
  switch (f.error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      if (f.dates_read) return reason + ": " + which + ", not valid after " + own(format_utc(f.not_after)) + " UTC";
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      if (f.dates_read) return reason + ": " + which + ", not valid before " + own(format_utc(f.not_before)) + " UTC";
      break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      return reason + ": the issuer " + cert_text(f.issuer) + " of the " + which +
             " is missing; either the server did not send it or the system does not trust it.";
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_HOSTNAME_MISMATCH: {
      text line = reason + ": the certificate covers only " + name_list(f.names);
      if (f.address_as_dns_name) {
        append_line(line, "It names " + echoed(f.expected_address) +
                              " as a DNS name, not as an IP address, so it does not cover the address.");
      }
      // A wildcard asked for its own apex.
      for (const auto& n : f.names) {
        if (!f.expected_name.empty() && lower_ascii(n) == lower_ascii("*." + f.expected_name)) {
          append_line(line, "A wildcard covers only names one label below it: " + cert_text(n) + " does not cover " +
                                echoed(f.expected_name) + ".");
          break;
        }
      }
      return line;
    }
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      if (!f.key_type.empty()) {
        text line = reason + ": " + which;
        append_line(line, "Its " + own(f.key_type) + " key has " + own(std::to_string(f.key_bits)) +
                              " bits; OpenSSL here (security level " + own(std::to_string(f.security_level)) +
                              ") accepts " + own(f.key_type) + " keys of at least " +
                              own(std::to_string(minimum_key_bits(f))) + " bits.");
        return line;
      }
      break;
    case X509_V_ERR_CA_MD_TOO_WEAK:
      if (!f.digest.empty()) {
        text line = reason + ": " + which;
        append_line(line, "The " + which + " is signed with " + own(f.digest) + ", which OpenSSL here (security level " +
                              own(std::to_string(f.security_level)) + ") refuses.");
        return line;
      }
      break;
    default:
      break;
  }
  return reason + ": " + which;
}

// The library's description of a failed handshake: the verification reason
// when the certificate was refused (with the certificate named on a second
// line), otherwise the first queued error, and plain words for the failures
// whose library text says little to most readers.
text describe_tls_failure(SSL* ssl, const handshake_notes& failure, int port) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    text line = "certificate verify failed: " + own(X509_verify_cert_error_string(verify));
    if (failure.seen && failure.error == verify) append_line(line, describe_verify_failure(failure));
    return line;
  }
  unsigned long err = ERR_peek_error();
  if (err == 0) return "handshake failed";
  text line;
  if (const char* reason = ERR_reason_error_string(err); reason != nullptr) {
    line = own(reason);
  } else {
    char buffer[256];
    ERR_error_string_n(err, buffer, sizeof buffer);
    line = own(buffer);
  }
  if (std::string words = tls_failure_words(ERR_GET_REASON(err), port); !words.empty()) append_line(line, own(words));
  return line;
}

std::string plural(long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

// The warning lines of a certificate that verified: one that expires soon,
// and one that names its host only in the common name.
text certificate_warnings(X509* cert, std::time_t not_after, std::time_t now, bool address_literal,
                          std::vector<fact>* facts) {
  text out;
  long long left = static_cast<long long>(not_after) - static_cast<long long>(now);
  if (left < 30LL * 86400) {
    long days = static_cast<long>(left / 86400), hours = static_cast<long>(left % 86400 / 3600),
         minutes = static_cast<long>(left % 3600 / 60);
    append_line(out, marked(mark_warn, "The certificate expires in " + own(plural(days, "day")) + ", " +
                                        own(plural(hours, "hour")) + " and " + own(plural(minutes, "minute")) + ", on " +
                                        own(format_utc(not_after)) + " UTC."));
    facts->push_back({finding::certificate_expiring, own(format_utc(not_after) + " UTC")});
  }
  bool has_san = false;
  alt_names(cert, &has_san);
  if (!has_san && !address_literal) {
    append_line(out, marked(mark_warn,
                         "The certificate names its host only in the common name and has no subjectAltName: "
                         "browsers refuse it, although OpenSSL and curl accept it."));
    facts->push_back({finding::common_name_only, {}});
  }
  return out;
}

// What was wrong with the certificate, for the diagnosis: the problem and
// what its sentence names. sent is the number of certificates the server
// sent.
void name_problem(const handshake_notes& f, int sent, fact* out) {
  auto dates = [&](const char* word, std::time_t when) {
    const text which = own(f.place) + " " + cert_text(f.subject);
    return f.dates_read ? which + " (" + own(word) + " " + own(format_utc(when)) + " UTC)" : which;
  };
  switch (f.error) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      out->problem = certificate_problem::name_not_covered;
      out->evidence = name_list(f.names);
      return;
    }
    case X509_V_ERR_CERT_HAS_EXPIRED:
      out->problem = certificate_problem::expired;
      out->evidence = dates("not valid after", f.not_after);
      return;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      out->problem = certificate_problem::not_yet_valid;
      out->evidence = dates("not valid before", f.not_before);
      return;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      out->problem = certificate_problem::self_signed;
      out->evidence = cert_text(f.subject);
      return;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      // A leaf sent alone, whose issuer is not here: the intermediate the
      // server should have sent.
      out->problem = f.place == "server certificate" && sent == 1 ? certificate_problem::chain_incomplete
                                                                  : certificate_problem::unknown_issuer;
      out->evidence = cert_text(f.issuer);
      return;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      out->problem = certificate_problem::unknown_issuer;
      out->evidence = cert_text(f.subject);
      return;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      out->problem = certificate_problem::key_too_small;
      out->evidence = own(f.place) + " " + cert_text(f.subject);
      out->evidence += f.key_type.empty()
                           ? text(" has a key smaller than OpenSSL here accepts")
                           : " has a " + own(std::to_string(f.key_bits)) + "-bit " + own(f.key_type) +
                                 " key, where OpenSSL here takes at least " +
                                 own(std::to_string(minimum_key_bits(f))) + " bits";
      return;
    case X509_V_ERR_CA_MD_TOO_WEAK:
      out->problem = certificate_problem::weak_signature;
      out->evidence = own(f.place) + " " + cert_text(f.subject);
      if (!f.digest.empty()) out->evidence += " (signed with " + own(f.digest) + ")";
      return;
    case X509_V_ERR_INVALID_PURPOSE: {
      out->evidence = own(f.place) + " " + cert_text(f.subject);
      // Made for something else than a TLS server, by its extended key
      // usage; else its key usage allows no server's handshake.
      if (f.extended_key_usage != UINT32_MAX && (f.extended_key_usage & XKU_SSL_SERVER) == 0) {
        out->problem = certificate_problem::wrong_purpose;
        text made_for;
        for (const auto& [flag, name] : {std::pair{XKU_SSL_CLIENT, "client authentication"},
                                         std::pair{XKU_SMIME, "e-mail protection"},
                                         std::pair{XKU_CODE_SIGN, "code signing"},
                                         std::pair{XKU_TIMESTAMP, "time stamping"},
                                         std::pair{XKU_OCSP_SIGN, "OCSP signing"}}) {
          if ((f.extended_key_usage & flag) == 0) continue;
          made_for += (made_for.empty() ? text() : text(", ")) + own(name);
        }
        if (!made_for.empty()) out->evidence += " (made for " + made_for + ")";
      } else if (f.key_usage != UINT32_MAX) {
        out->problem = certificate_problem::key_usage;
      } else {
        out->problem = certificate_problem::other;
      }
      return;
    }
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      out->problem = certificate_problem::name_constraints;
      out->evidence = own(f.place) + " " + cert_text(f.subject);
      return;
    default:
      out->problem = certificate_problem::other;
      return;
  }
}

// The CA file curl is told to read cannot be used: curl fails every https
// request for it (exit 77), so the check says so with curl's own words.
check_result unusable_ca_file(const trust_paths& paths, const text& problem) {
  const text file = outside(outside_kind::environment, paths.file);
  check_result r = check_failed("error setting certificate file: " + file);
  const text setting = paths.file_from_source ? paths.source : "libcurl's default file " + file;
  append_line(r.result, "curl reads the certificates it trusts from " + setting + ", which it cannot use (" + problem +
                            "): every https request fails with curl: (77).");
  fact f{finding::ca_setting_unusable, problem};
  f.setting = setting;
  r.facts.push_back(std::move(f));
  return r;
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

check_result check_ssl(const std::string& domain, const environment& env) {
  return check_ssl_on_port(domain, 443, std::chrono::seconds(5), env);
}


namespace {

// The check proper; *tried names the address it connected to.
// How a handshake on a non-blocking socket ended: completed, failed (with
// SSL_get_error's code and the errno of the moment), out of time, or poll
// failed (errno in saved_errno).
struct handshake_end {
  enum kind { done, failed, timed_out, poll_failed } how = done;
  int err = 0;
  int saved_errno = 0;
};

// Drives ssl's client handshake on fd until it ends or deadline passes.
handshake_end drive_handshake(SSL* ssl, int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    ERR_clear_error();
    // A stale errno must not pass for the cause of SSL_ERROR_SYSCALL.
    errno = 0;
    const int rc = SSL_connect(ssl);
    if (rc == 1) return {};
    const int err = SSL_get_error(ssl, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return {handshake_end::failed, err, errno};
    pollfd pfd{fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    int ready;
    do {
      const int wait_ms = poll_timeout(deadline);
      if (wait_ms == 0) return {handshake_end::timed_out};
      ready = poll(&pfd, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return {handshake_end::timed_out};
    if (ready < 0) return {handshake_end::poll_failed, 0, errno};
  }
}

// A client context that verifies as curl does, with the trust anchors
// curl reads; null with *failed set when it cannot be made. trust outlives
// it.
ssl_ctx_ptr verifying_context(const trust_paths& paths, lazy_trust* trust, check_result* failed) {
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) {
    *failed = check_failed("cannot create a TLS context");
    return nullptr;
  }
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) {
    *failed = check_failed("cannot require TLS 1.2 or newer");
    return nullptr;
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, record_handshake_notes);
  SSL_CTX_set_client_cert_cb(ctx.get(), note_client_cert_request);
  // As curl, a chain that reaches a trusted certificate verifies, root or not.
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
  if (const std::string problem = ca_file_problem(paths, SSL_CTX_get_cert_store(ctx.get())); !problem.empty()) {
    *failed = unusable_ca_file(paths, own(problem));
    return nullptr;
  }
  trust->bundle_loaded = paths.file_from_source;
  // Trust anchors are looked up only once a server is there to verify, and
  // only as far as its chain needs.
  X509_STORE_load_path(SSL_CTX_get_cert_store(ctx.get()), paths.dir.c_str());
  ERR_clear_error();
  SSL_CTX_set_cert_verify_callback(ctx.get(), verify_lazily, trust);
  return ctx;
}

// The result of a handshake that failed with err (SSL_get_error's), saved
// the errno of a system call failure: the library's description, the
// client certificate asked for, and for a refused certificate what was
// wrong with it and which anchors were trusted.
check_result handshake_failed(SSL* ssl, const handshake_notes& notes, const trust_paths& paths, int err,
                              int saved_errno, int port) {
  const bool queued = ERR_peek_error() != 0;
  check_result r = err == SSL_ERROR_SYSCALL && !queued
                       ? (saved_errno != 0 ? check_failed(own(errno_text(saved_errno)))
                                           : ssl_error("unexpected EOF during the handshake"))
                       : ssl_error(describe_tls_failure(ssl, notes, port));
  if (notes.client_cert_requested) {
    append_line(r.result, client_cert_warning(notes));
    r.facts.push_back({finding::client_cert_requested, {}});
  }
  if (err == SSL_ERROR_SYSCALL) return r;
  if (long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
    fact untrusted{finding::certificate_untrusted, own(X509_verify_cert_error_string(verify))};
    if (trust_error(verify)) untrusted.setting = paths.source;
    if (notes.seen && notes.error == verify) {
      const STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
      name_problem(notes, sent != nullptr ? sk_X509_num(sent) : 0, &untrusted);
    }
    r.facts.push_back(std::move(untrusted));
    // Which anchors did not hold its issuer, when not the system's.
    if (trust_error(verify) && !paths.source.empty()) {
      append_line(r.result, "The check trusted the certificates that curl reads, from " + paths.source + ".");
    }
  } else if (const int reason = ERR_GET_REASON(ERR_peek_error()); reason == SSL_R_WRONG_VERSION_NUMBER) {
    r.facts.push_back({finding::not_tls, {}});
  } else if (reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) {
    r.facts.push_back({finding::tls_version_old, {}});
  }
  return r;
}

// The result of a handshake that completed: the certificate's dates, the
// protocol, and the warnings it earns. tried names the address when the
// host has more than one.
check_result certificate_report(SSL* ssl, const handshake_notes& notes, const std::string& domain, int port,
                                bool literal, const std::string& tried) {
  x509_ptr cert(SSL_get1_peer_certificate(ssl));
  std::time_t not_before = 0, not_after = 0;
  if (!cert || !to_time_t(X509_get0_notBefore(cert.get()), &not_before) ||
      !to_time_t(X509_get0_notAfter(cert.get()), &not_after)) {
    SSL_shutdown(ssl);
    return check_failed("cannot read the certificate's validity period");
  }
  std::string version = SSL_get_version(ssl);
  // Best effort close_notify; the socket is non-blocking, so this never waits.
  SSL_shutdown(ssl);

  const std::time_t now = std::time(nullptr);
  const text shown = echoed(port != 443 ? host_port_text(domain, port) : domain);
  text out = marked(mark_ok, "SSL Certificate Information for " + shown + ":");
  out += "\n  - Valid From: " + own(format_utc(not_before));
  out += "\n  - Valid Until: " + own(format_utc(not_after));
  out += "\n  - Expires in " + own(std::to_string(days_left(not_after, now))) + " days.";
  out += "\n  - TLS Version: " + own(version);
  std::vector<fact> facts;
  out += certificate_warnings(cert.get(), not_after, now, literal, &facts);
  if (!tried.empty()) append_line(out, "  - Address: " + own(tried));
  // Under TLS 1.3 the server judges the client's certificate only after
  // the client has finished: the handshake succeeds here either way.
  if (notes.client_cert_requested) {
    append_line(out, client_cert_warning(notes));
    facts.push_back({finding::client_cert_requested, {}});
  }
  return {out, true, std::move(facts)};
}

// The check proper; *tried names the address it connected to.
check_result check_tls(const std::string& domain, const resolved_host& resolved, int port,
                       std::chrono::milliseconds step_limit, const environment& env, std::string* tried) {
  error_queue_guard queue;
  const std::string& ascii = resolved.ascii;
  std::string error;
  // Every address at once; the first to accept is the one checked, as
  // curl goes on with it. The socket outlives the SSL object that uses it.
  connect_attempts connected;
  if (!connect_to(resolved, port, step_limit, true, &connected, &error)) return check_failed(own(error));
  const int chosen = connected.first_connected();
  if (chosen < 0) {
    const address_attempt& first = connected.attempts.front();
    return first.outcome == connect_outcome::timed_out ? timed_out() : check_failed(own(first.error));
  }
  unique_fd sock = std::move(connected.attempts[static_cast<size_t>(chosen)].fd);
  if (connected.attempts.size() > 1) *tried = connected.attempts[static_cast<size_t>(chosen)].address;

  // The trust anchors curl reads. Outlives the context that points to it.
  const trust_paths paths = curl_trust(env);
  lazy_trust trust{paths.file};
  check_result failed;
  ssl_ctx_ptr ctx = verifying_context(paths, &trust, &failed);
  if (!ctx) return failed;

  // Outlives the SSL object whose callbacks write to it.
  handshake_notes notes;
  ssl_ptr ssl(SSL_new(ctx.get()));
  if (!ssl) return check_failed("cannot create a TLS connection");
  if (SSL_set_fd(ssl.get(), sock.get()) != 1) return check_failed("cannot attach the socket to the TLS connection");
  SSL_set_app_data(ssl.get(), &notes);
  // An address literal (IPv4, or IPv6 with its zone left out) is verified as
  // an address and sends no server name; a name is sent and verified.
  const std::string address = ascii.substr(0, ascii.find('%'));
  const bool literal = is_address_literal(address);
  // As curl does, a trailing dot is looked up but not sent, and the name is
  // sent in lower case; the verify callback matches it as curl does.
  const std::string name = lower_ascii(tls_name_of(ascii));
  if (literal) {
    notes.expected_address = address;
  } else if (notes.expected_name = name; SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1) {
    return check_failed("cannot set the server name to send: " + echoed(name));
  }

  const handshake_end end = drive_handshake(ssl.get(), sock.get(), std::chrono::steady_clock::now() + step_limit);
  switch (end.how) {
    case handshake_end::done:
      return certificate_report(ssl.get(), notes, domain, port, literal, *tried);
    case handshake_end::failed:
      return handshake_failed(ssl.get(), notes, paths, end.err, end.saved_errno, port);
    case handshake_end::timed_out:
      return handshake_timed_out(ssl.get(), step_limit);
    case handshake_end::poll_failed:
      return check_failed(own(errno_text(end.saved_errno)));
  }
  return check_failed("handshake ended in no known way");
}

}  // namespace

bool answers_tls(const resolved_host& resolved, int port, std::chrono::milliseconds limit) {
  error_queue_guard queue;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  connect_attempts connected;
  std::string error;
  if (!connect_to(resolved, port, limit, true, &connected, &error)) return false;
  const int chosen = connected.first_connected();
  if (chosen < 0) return false;
  unique_fd sock = std::move(connected.attempts[static_cast<size_t>(chosen)].fd);
  ssl_ctx_ptr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return false;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  ssl_ptr ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), sock.get()) != 1) return false;
  // A name goes as the server name, as curl would send it; an address not.
  if (!resolved.ascii.empty() && !is_address_literal(resolved.ascii)) {
    SSL_set_tlsext_host_name(ssl.get(), lower_ascii(tls_name_of(resolved.ascii)).c_str());
  }
  if (drive_handshake(ssl.get(), sock.get(), deadline).how != handshake_end::done) return false;
  SSL_shutdown(ssl.get());
  return true;
}

check_result check_ssl_on_port(const std::string& domain, int port, std::chrono::milliseconds step_limit,
                               const environment& env) {
  return check_ssl_on_port(domain, lookup_host(domain, host_check::strict), port, step_limit, env);
}

check_result check_ssl_on_port(const std::string& domain, const resolved_host& resolved, int port,
                               std::chrono::milliseconds step_limit, const environment& env) {
  std::string tried;
  check_result r = check_tls(domain, resolved, port, step_limit, env, &tried);
  for (fact& f : r.facts) f.where = host_port_text(domain, port);
  if (!r.success && !domain.empty()) {
    text line = "The check tried TLS on " + echoed(host_port_text(domain, port));
    if (!tried.empty()) line += " (" + own(tried) + ")";
    line += ".";
    append_line(r.result, line);
  }
  return r;
}


check_result check_ssl_on_port(const check_context& run, int port, std::chrono::milliseconds step_limit) {
  return check_ssl_on_port(run.host(), run.lookup, port, step_limit, run.env);
}

}  // namespace velmaro
