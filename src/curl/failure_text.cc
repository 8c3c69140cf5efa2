#include "curl/failure_text.h"

#include <openssl/ssl.h>

namespace velmaro {

curl_exit curl_exit_of(int exit_code) {
  switch (exit_code) {
    case 0: return curl_exit::ok;
    case 1: return curl_exit::unsupported_protocol;
    case 3: return curl_exit::url_malformed;
    case 5: return curl_exit::proxy_not_resolved;
    case 6: return curl_exit::host_not_resolved;
    case 7: return curl_exit::could_not_connect;
    case 23: return curl_exit::write_error;
    case 27: return curl_exit::out_of_memory;
    case 28: return curl_exit::timed_out;
    case 52: return curl_exit::empty_reply;
    case 35: return curl_exit::tls_connect_error;
    case 55: return curl_exit::send_error;
    case 56: return curl_exit::receive_error;
    case 60: return curl_exit::peer_not_verified;
    case 77: return curl_exit::ca_setting_unusable;
    default: return curl_exit::other;
  }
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
      return {finding::header_too_large,
              "A response header was larger than curl accepts; the machine did not run out of memory."};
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
    case curl_exit::other:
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
    case curl_exit::ok:
    case curl_exit::unsupported_protocol:
    case curl_exit::url_malformed:
    case curl_exit::host_not_resolved:
    case curl_exit::write_error:
    case curl_exit::empty_reply:
    case curl_exit::out_of_memory:
    case curl_exit::ca_setting_unusable:
    case curl_exit::send_error:
    case curl_exit::other:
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
    case curl_exit::other:
      return false;
  }
  return false;
}

}  // namespace velmaro
