#pragma once
// What every check of one run shares, built once by the session: the
// endpoint, the environment read at start-up, curl's options that carry it,
// and the name's addresses once the DNS check has looked them up.

#include <string>

#include "common/environment.h"
#include "common/url.h"
#include "curl/curl_adapter.h"
#include "net/host_lookup.h"

namespace velmaro {

struct check_context {
  check_context(const endpoint_url& e, const environment& read) : endpoint(e), env(read), curl(read) {}

  const endpoint_url& endpoint;
  const environment& env;
  curl_options curl;
  // Filled by the DNS check; the connectivity, port and TLS checks go on
  // with its addresses.
  resolved_host lookup;

  // The DNS, port and TLS checks look at the host the endpoint names.
  std::string host() const { return endpoint.lookup_host(); }
};

}  // namespace velmaro
