#include "curl/failure_text.h"

#include <openssl/ssl.h>

namespace velmaro {

namespace {

// Every exit code curl 7.88 documents (its manual's EXIT CODES), each with
// the value the checks read it as: the ones they tell apart by name, the
// others as curl's own message. A number missing here is undocumented.
struct documented_exit {
  int code;
  curl_exit exit;
};
constexpr documented_exit documented_exits[] = {
    {0, curl_exit::ok},
    {1, curl_exit::unsupported_protocol},
    {2, curl_exit::own_message},   // failed to initialize
    {3, curl_exit::url_malformed},
    {4, curl_exit::own_message},   // a feature or option not built in
    {5, curl_exit::proxy_not_resolved},
    {6, curl_exit::host_not_resolved},
    {7, curl_exit::could_not_connect},
    {8, curl_exit::own_message},   // weird server reply
    {9, curl_exit::own_message},   // FTP access denied
    {10, curl_exit::own_message},  // FTP accept failed
    {11, curl_exit::own_message},  // FTP weird PASS reply
    {12, curl_exit::own_message},  // FTP accept timeout
    {13, curl_exit::own_message},  // FTP weird PASV reply
    {14, curl_exit::own_message},  // FTP weird 227 format
    {15, curl_exit::own_message},  // FTP cannot use host
    {16, curl_exit::own_message},  // HTTP/2 error
    {17, curl_exit::own_message},  // FTP could not set binary
    {18, curl_exit::own_message},  // partial file: the transfer ended early
    {19, curl_exit::own_message},  // FTP could not download the file
    {21, curl_exit::own_message},  // FTP quote error
    {22, curl_exit::own_message},  // HTTP page not retrieved (-f, never given here)
    {23, curl_exit::write_error},
    {25, curl_exit::own_message},  // failed starting the upload
    {26, curl_exit::own_message},  // read error
    {27, curl_exit::out_of_memory},
    {28, curl_exit::timed_out},
    {30, curl_exit::own_message},  // FTP PORT failed
    {31, curl_exit::own_message},  // FTP could not use REST
    {33, curl_exit::own_message},  // HTTP range error
    {34, curl_exit::own_message},  // HTTP post error
    {35, curl_exit::tls_connect_error},
    {36, curl_exit::own_message},  // bad download resume
    {37, curl_exit::own_message},  // FILE could not read file
    {38, curl_exit::own_message},  // LDAP cannot bind
    {39, curl_exit::own_message},  // LDAP search failed
    {41, curl_exit::own_message},  // LDAP function not found
    {42, curl_exit::own_message},  // aborted by callback
    {43, curl_exit::own_message},  // bad function argument
    {45, curl_exit::own_message},  // interface error
    {47, curl_exit::own_message},  // too many redirects
    {48, curl_exit::own_message},  // unknown option
    {49, curl_exit::own_message},  // malformed telnet option
    {52, curl_exit::empty_reply},
    {53, curl_exit::own_message},  // SSL crypto engine not found
    {54, curl_exit::own_message},  // cannot set SSL crypto engine as default
    {55, curl_exit::send_error},
    {56, curl_exit::receive_error},
    {58, curl_exit::own_message},  // problem with the local certificate
    {59, curl_exit::own_message},  // could not use the SSL cipher
    {60, curl_exit::peer_not_verified},
    {61, curl_exit::own_message},  // unrecognized transfer encoding
    {63, curl_exit::own_message},  // maximum file size exceeded
    {64, curl_exit::own_message},  // requested FTP SSL level failed
    {65, curl_exit::own_message},  // rewind failed
    {66, curl_exit::own_message},  // failed to initialise the SSL engine
    {67, curl_exit::own_message},  // login denied
    {68, curl_exit::own_message},  // TFTP file not found
    {69, curl_exit::own_message},  // TFTP permission problem
    {70, curl_exit::own_message},  // TFTP out of disk space
    {71, curl_exit::own_message},  // illegal TFTP operation
    {72, curl_exit::own_message},  // unknown TFTP transfer ID
    {73, curl_exit::own_message},  // TFTP file already exists
    {74, curl_exit::own_message},  // TFTP no such user
    {77, curl_exit::ca_setting_unusable},
    {78, curl_exit::own_message},  // remote file not found
    {79, curl_exit::own_message},  // SSH error
    {80, curl_exit::own_message},  // failed to shut down the SSL connection
    {82, curl_exit::own_message},  // could not load CRL file
    {83, curl_exit::own_message},  // issuer check failed
    {84, curl_exit::own_message},  // FTP PRET failed
    {85, curl_exit::own_message},  // RTSP CSeq mismatch
    {86, curl_exit::own_message},  // RTSP session mismatch
    {87, curl_exit::own_message},  // unable to parse FTP file list
    {88, curl_exit::own_message},  // FTP chunk callback error
    {89, curl_exit::own_message},  // no connection available
    {90, curl_exit::own_message},  // pinned public key mismatch
    {91, curl_exit::own_message},  // invalid certificate status
    {92, curl_exit::own_message},  // HTTP/2 stream error
    {93, curl_exit::own_message},  // API function called from a callback
    {94, curl_exit::own_message},  // authentication function error
    {95, curl_exit::own_message},  // HTTP/3 layer error
    {96, curl_exit::own_message},  // QUIC connection error
    {97, curl_exit::proxy_handshake},
    {98, curl_exit::own_message},  // a client certificate is required
    {99, curl_exit::own_message},  // unrecoverable poll or select error
};

}  // namespace

curl_exit curl_exit_of(int exit_code) {
  for (const documented_exit& d : documented_exits) {
    if (d.code == exit_code) return d.exit;
  }
  return curl_exit::undocumented;
}

curl_failure translate(curl_exit exit) {
  // No default: a code added to the enum and left out here is a compiler warning.
  switch (exit) {
    case curl_exit::unsupported_protocol:
      // For an http(s) URL curl follows no redirect to, an answer with no
      // status line (HTTP/0.9).
      return {finding::curl_failed,
              "The server answered without an HTTP status line: another protocol, or raw bytes, answers on this "
              "port."};
    case curl_exit::host_not_resolved:
      return {finding::name_not_resolved, {}};
    case curl_exit::could_not_connect:
      return {finding::connection_refused, {}};
    case curl_exit::out_of_memory:
      // A header over curl's limit says so too; curl_outcome tells it apart
      // by the status line that had arrived.
      return {finding::curl_failed, {}};
    case curl_exit::timed_out:
      return {finding::timed_out, {}};
    case curl_exit::tls_connect_error:
      return {finding::tls_failed, {}};
    case curl_exit::peer_not_verified:
      return {finding::certificate_untrusted, {}};
    case curl_exit::ca_setting_unusable:
      return {finding::ca_setting_unusable,
              "curl could not use the certificates it was told to trust (CURL_CA_BUNDLE, SSL_CERT_DIR or "
              "SSL_CERT_FILE), so it can verify no server."};
    case curl_exit::ok:
    case curl_exit::url_malformed:
    case curl_exit::proxy_not_resolved:
    case curl_exit::write_error:
    case curl_exit::empty_reply:
    case curl_exit::send_error:
    case curl_exit::receive_error:
    case curl_exit::proxy_handshake:
    case curl_exit::own_message:
    case curl_exit::undocumented:
      return {finding::curl_failed, {}};
  }
  return {finding::curl_failed, {}};
}

std::string_view curl_failure_words(int exit_code) { return translate(curl_exit_of(exit_code)).words; }

std::string tls_failure_words(int reason, int port) {
  switch (reason) {
    case SSL_R_WRONG_VERSION_NUMBER:
      return "The server on port " + std::to_string(port) +
             " does not speak TLS: it answered the handshake with something else, such as plain HTTP.";
    case SSL_R_UNEXPECTED_EOF_WHILE_READING:
      return "The server closed the connection during the handshake.";
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
      return "The server offers no TLS version from 1.2 on, and this check accepts nothing older.";
    default:
      return {};
  }
}

proxy_stop proxy_stop_of(int exit_code, int connect_code, bool connected, bool https_proxy) {
  const bool tunnel = connect_code != 0;
  const bool granted = connect_code >= 200 && connect_code <= 299;
  switch (curl_exit_of(exit_code)) {
    case curl_exit::proxy_not_resolved:
      return proxy_stop::not_resolved;
    case curl_exit::could_not_connect:
      // Through a proxy, the only connection curl makes is to the proxy.
      return proxy_stop::unreachable;
    case curl_exit::timed_out:
      return connected ? proxy_stop::none : proxy_stop::dropped;
    case curl_exit::receive_error:
      if (tunnel && !granted) return connect_code == 407 ? proxy_stop::auth_required : proxy_stop::tunnel_refused;
      return proxy_stop::none;
    case curl_exit::tls_connect_error:
    case curl_exit::peer_not_verified:
      // Before any CONNECT, a handshake can only be the proxy's own.
      if (!tunnel && https_proxy) return proxy_stop::tls_refused;
      if (granted && curl_exit_of(exit_code) == curl_exit::tls_connect_error) return proxy_stop::tunnel_closed;
      return proxy_stop::none;
    case curl_exit::proxy_handshake:
      // A SOCKS proxy that refused or broke its own handshake.
      return proxy_stop::handshake_failed;
    case curl_exit::ok:
    case curl_exit::unsupported_protocol:
    case curl_exit::url_malformed:
    case curl_exit::host_not_resolved:
    case curl_exit::write_error:
    case curl_exit::empty_reply:
    case curl_exit::out_of_memory:
    case curl_exit::ca_setting_unusable:
    case curl_exit::send_error:
    case curl_exit::own_message:
    case curl_exit::undocumented:
      return proxy_stop::none;
  }
  return proxy_stop::none;
}

bool proxy_unusable(proxy_stop stop) { return stop != proxy_stop::none && stop != proxy_stop::tunnel_closed; }

}  // namespace velmaro

namespace velmaro {

bool plain_request_refused(int exit_code) {
  switch (curl_exit_of(exit_code)) {
    case curl_exit::unsupported_protocol:
    case curl_exit::empty_reply:
    case curl_exit::receive_error:
      return true;
    case curl_exit::ok:
    case curl_exit::url_malformed:
    case curl_exit::proxy_not_resolved:
    case curl_exit::host_not_resolved:
    case curl_exit::could_not_connect:
    case curl_exit::write_error:
    case curl_exit::out_of_memory:
    case curl_exit::timed_out:
    case curl_exit::tls_connect_error:
    case curl_exit::peer_not_verified:
    case curl_exit::ca_setting_unusable:
    case curl_exit::send_error:
    case curl_exit::proxy_handshake:
    case curl_exit::own_message:
    case curl_exit::undocumented:
      return false;
  }
  return false;
}

}  // namespace velmaro
