#pragma once
// Whether curl's environment sends an endpoint through a proxy, found the
// way curl itself reads its proxy variables.

#include <string>

#include "common/url.h"

namespace velmaro {

struct proxy_choice {
  std::string variable;  // the environment variable that names the proxy; empty when none applies
  std::string proxy;     // its value, any password masked as "****"
};

// The proxy curl would use for the endpoint: http_proxy for http;
// https_proxy or HTTPS_PROXY for https; then all_proxy or ALL_PROXY. A host
// that no_proxy (or NO_PROXY) lists means no proxy.
proxy_choice proxy_for(const endpoint_url& endpoint);

// Remembers the password of every proxy variable in the environment as a
// secret (secrets.h), with the whole value shown masked.
void remember_proxy_secrets();

// The line that closes the connectivity result when curl goes through a
// proxy; empty when it does not. curl_exit and curl_cause are curl's exit
// status and message: when they say that curl could not use or reach the
// proxy, the line says so instead of claiming that the requests go through
// it.
std::string proxy_note(const endpoint_url& endpoint, int curl_exit = 0, const std::string& curl_cause = {});

}  // namespace velmaro
