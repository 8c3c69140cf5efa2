#pragma once
// Whether curl's environment sends an endpoint through a proxy, found the
// way curl itself reads its proxy variables.

#include <string>
#include <vector>

#include "net/host_lookup.h"
#include "common/check_result.h"
#include "common/environment.h"
#include "common/url.h"

namespace velmaro {

struct proxy_choice {
  std::string variable;  // the environment variable that names the proxy; empty when none applies
  std::string proxy;     // its value, any password masked as "****"
  std::string where;     // its host and port, as the checks name them ("proxy.test:3128")
  bool https = false;    // an https:// proxy, which curl speaks TLS to
};

// The proxy curl would use for the endpoint: http_proxy for http;
// https_proxy or HTTPS_PROXY for https; then all_proxy or ALL_PROXY. A host
// that no_proxy (or NO_PROXY) lists means no proxy.
proxy_choice proxy_for(const endpoint_url& endpoint, const environment& env);

// Remembers the password of every proxy variable in the environment as a
// secret (secrets.h), with the whole value shown masked.
void remember_proxy_secrets(const environment& env);

// Where the connectivity request went, in curl's own words.
struct curl_route {
  std::string remote_ip;  // %{remote_ip}: empty when curl connected nowhere
  int remote_port = 0;    // %{remote_port}
  int exit_code = 0;
  int connect_code = 0;   // %{http_connect}: a proxy's answer to CONNECT, 0 for none
  text cause;             // curl's message when it failed, for display only
};



// The address curl reached, as the checks name addresses ("[::1]:3000").
text reached_text(const curl_route& route);

// The line that closes the connectivity result when curl did not go
// straight to the endpoint; empty when it did. Decided from where curl
// connected: a proxy variable named by curl's rules when one explains it,
// a warning when none does, and when curl could not use or reach the proxy
// (its exit status and the CONNECT code say so), which variable held it. A proxy in
// use, or a route nothing explains, also goes into *facts when given.
// The host's addresses come from lookup when given (the DNS check's),
// otherwise from a lookup of its own.
text proxy_note(const endpoint_url& endpoint, const curl_route& route, std::vector<fact>* facts,
                const resolved_host* lookup, const environment& env);

}  // namespace velmaro
