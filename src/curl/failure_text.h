#pragma once
// The one translator of curl's answers and OpenSSL's reasons: every exit
// code curl 7.88 documents, read as the enum value the checks tell apart or
// as curl's own message, then by one exhaustive switch into the finding it
// stands for and plain words where curl's own message says little; and a
// table from OpenSSL's reason codes. Chosen by code, never by a substring
// of anyone's message.

#include <string>
#include <string_view>

#include "common/check_result.h"

namespace velmaro {


// The enum value for one of curl's exit codes.
curl_exit curl_exit_of(int exit_code);

// What a failed run's exit code tells: the finding it stands for (timed_out
// for 28, which the caller narrows by how far the connection got;
// curl_failed for the codes that say nothing more) and a line in plain
// words, empty where curl's own message says enough.
struct curl_failure {
  finding kind;
  std::string_view words;
};
curl_failure translate(curl_exit exit);

// The line for curl's exit code; empty when curl's own message says enough.
std::string_view curl_failure_words(int exit_code);

// The line for the OpenSSL reason code of a handshake that failed on port;
// empty when the library's reason says enough.
std::string tls_failure_words(int reason, int port);

// Whether curl's exit code says that a server it connected to answered a
// plain HTTP request with nothing HTTP: no status line (1), not a byte
// (52), or a reset (56). A TLS server does so.
bool plain_request_refused(int exit_code);

// Where a request through a proxy stopped, from curl's exit code, its
// CONNECT answer (%{http_connect}, 0 for none), whether it connected
// anywhere (%{remote_ip}) and whether the proxy is an https:// one; none
// when the request got past the proxy.
proxy_stop proxy_stop_of(int exit_code, int connect_code, bool connected, bool https_proxy);

// Whether that stop means curl never got to use the proxy at all: every
// stop but a tunnel that opened and then failed.
bool proxy_unusable(proxy_stop stop);

}  // namespace velmaro
