#include "checks/failure_text.h"

#include <openssl/ssl.h>

namespace velmaro {
namespace {

struct curl_words {
  int exit_code;
  std::string_view words;
};

const curl_words curl_table[] = {
    // CURLE_UNSUPPORTED_PROTOCOL: for an http(s) URL curl follows no
    // redirect to, an answer with no status line (HTTP/0.9).
    {1, "The server answered without an HTTP status line: another protocol, or raw bytes, answers on this port."},
    // CURLE_OUT_OF_MEMORY: curl 7.88 reports a response header over its
    // 100 KiB limit as this.
    {27, "A response header was larger than curl accepts; the machine did not run out of memory."},
};

}  // namespace

std::string_view curl_failure_words(int exit_code) {
  for (const auto& row : curl_table) {
    if (row.exit_code == exit_code) return row.words;
  }
  return {};
}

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

bool proxy_stopped_curl(int exit_code, int connect_code) {
  switch (exit_code) {
    case 5:
    case 7:
      return true;
    case 56:
      return connect_code != 0 && (connect_code < 200 || connect_code > 299);
    default:
      return false;
  }
}

}  // namespace velmaro
