#pragma once
// Plain words for the failures whose own message says little to most
// readers: one table from curl's exit codes, one from OpenSSL's reason
// codes. Chosen by code, never by a substring of anyone's message.

#include <string>
#include <string_view>

namespace velmaro {

// The line for curl's exit code; empty when curl's own message says enough.
std::string_view curl_failure_words(int exit_code);

// The line for the OpenSSL reason code of a handshake that failed on port;
// empty when the library's reason says enough.
std::string tls_failure_words(int reason, int port);

// Whether curl's exit code and its CONNECT answer (%{http_connect}, 0 for
// none), with a proxy in effect, say that curl never got past the proxy:
// it refused the value (5), could not reach the proxy (7), or the proxy
// refused the tunnel (56 with a CONNECT answer other than 2xx).
bool proxy_stopped_curl(int exit_code, int connect_code);

}  // namespace velmaro
